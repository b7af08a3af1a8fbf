// The preview's way to a video on every system: the video program run as a child process
// through its window option, read and stopped as the window does it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "merovane/form/video_save.h"
#include "merovane/platform/child_process.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using form::ChildVideoWriter;
using form::VideoRequest;
using testing::EncodeJpeg;
using testing::FolderEntries;
using testing::Pixels;
using testing::TempDir;
using testing::WriteFile;

Pixels Gradient(int width, int height) {
  Pixels pixels{width, height, 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.samples.insert(pixels.samples.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                                   static_cast<std::uint8_t>(y * 255 / height),
                                                   static_cast<std::uint8_t>((x + y) % 256)});
  return pixels;
}

std::string Same(const std::string& text) {
  return text;
}

std::set<std::string> Names(const fs::path& folder) {
  const std::vector<std::string> names = FolderEntries(folder);
  return {names.begin(), names.end()};
}

// Three photos and the show merovane-cli makes of them: a second each, 11 s, 330 frames.
class WindowVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      WriteFile((dir.path() / name).string(), EncodeJpeg(Gradient(400, 300)));
    const auto cli = StartChildProcess(MEROVANE_CLI, {"--delay", "1", dir.path().string()});
    while (cli->ReadLine()) {
    }
    ASSERT_EQ(cli->Wait(), 0);
    before = Names(dir.path());
    ASSERT_TRUE(before.count("my.psh"));
  }
  Show TheShow() const { return {dir.path().string(), {}}; }
  VideoRequest Request() const { return {(dir / "trip.mp4"), {320, 240}, ""}; }

  TempDir dir;
  std::set<std::string> before;
};

TEST_F(WindowVideoTest, WritesTheVideoTellingOfEveryFrame) {
  ChildVideoWriter writer(MEROVANE_VIDEO, Same);
  std::vector<std::int64_t> told;
  std::int64_t total = 0;
  EXPECT_TRUE(writer.Write(TheShow(), Request(), [&](std::int64_t done, std::int64_t all) {
    told.push_back(done);
    total = all;
    return true;
  }));
  EXPECT_EQ(total, 330);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 330);
  // Each frame in turn; the count may be told again while nothing is written (the opening).
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_GE(told[i], told[i - 1]) << i;
    EXPECT_LE(told[i], told[i - 1] + 1) << i;
  }
  EXPECT_GE(told.size(), 330u);
  std::set<std::string> after = before;
  after.insert("trip.mp4");
  EXPECT_EQ(Names(dir.path()), after);
  EXPECT_GT(fs::file_size(dir / "trip.mp4"), 1000u);
}

// Stopped by its progress (Cancel at a frame), by Interrupt (Cancel between frames) and by
// its window's end: the program ends and nothing is left under the name, nor a temporary.
TEST_F(WindowVideoTest, StoppedItLeavesNothing) {
  {
    ChildVideoWriter writer(MEROVANE_VIDEO, Same);
    EXPECT_FALSE(writer.Write(TheShow(), Request(),
                              [](std::int64_t done, std::int64_t) { return done < 5; }));
    EXPECT_EQ(Names(dir.path()), before);
  }
  {
    ChildVideoWriter writer(MEROVANE_VIDEO, Same);
    std::atomic<bool> started{false};
    std::thread cancel([&] {
      while (!started) std::this_thread::sleep_for(1ms);
      writer.Interrupt();
    });
    EXPECT_FALSE(writer.Write(TheShow(), Request(), [&](std::int64_t, std::int64_t) {
      started = true;
      std::this_thread::sleep_for(5ms);
      return true;
    }));
    cancel.join();
    EXPECT_EQ(Names(dir.path()), before);
  }
  {
    // The window's process ends without a word while the video is being written.
    const testing::ChildResult window = testing::RunInChild(
        [&](std::string& report) {
          const auto video = StartChildProcess(
              MEROVANE_VIDEO,
              ChildVideoWriter(MEROVANE_VIDEO, Same).Arguments(TheShow(), Request()));
          for (int i = 0; i < 3; ++i) report += video->ReadLine().value_or("") + "\n";
          _exit(0);
          return 0;
        },
        60s);
    EXPECT_EQ(window.exitCode, 0) << window.report;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (Names(dir.path()) != before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Names(dir.path()), before) << "the program stopped and took its temporary away";
  }
}

TEST_F(WindowVideoTest, TheProgramsErrorIsThrownInItsWords) {
  ChildVideoWriter writer(MEROVANE_VIDEO, Same);
  VideoRequest request = Request();
  request.path = (dir.path() / "gone" / "trip.mp4").string();
  try {
    writer.Write(TheShow(), request, [](std::int64_t, std::int64_t) { return true; });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File not found.");
  }
  EXPECT_EQ(Names(dir.path()), before);

  ChildVideoWriter missing(dir / "no-such-program", Same);
  EXPECT_THROW(missing.Write(TheShow(), Request(), [](auto, auto) { return true; }),
               std::runtime_error);
}

}  // namespace
}  // namespace merovane
