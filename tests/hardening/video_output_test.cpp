// A video replaces its file only whole: failed, stopped, refused and killed renders leave the
// old file as it was, and nothing of their own once the next render into the folder has run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/exit_cleanup.h"
#include "merovane/testing/fixtures.h"
#include "merovane/video/mp4_sink.h"
#include "merovane/video/video_file.h"

namespace merovane {
namespace {

using testing::FolderEntries;
using testing::ReadFile;
using testing::RunInChild;
using testing::RunInChildUntil;
using testing::TempDir;
using testing::WriteFile;

constexpr int kWidth = 160, kHeight = 120;

// A frame of noise, which compresses badly: a few frames make a file of some size.
void DrawNoise(std::int64_t index, Frame& frame) {
  frame.layout = PixelLayout::Yuv420;
  frame.width = kWidth;
  frame.height = kHeight;
  std::uint32_t state = static_cast<std::uint32_t>(index) * 2654435761u + 1;
  for (std::size_t plane = 0; plane < 3; ++plane) {
    Frame::Plane& p = frame.planes[plane];
    p.width = plane == 0 ? kWidth : kWidth / 2;
    p.height = plane == 0 ? kHeight : kHeight / 2;
    p.stride = p.width;
    p.bytes.resize(static_cast<std::size_t>(p.width * p.height));
    for (std::uint8_t& byte : p.bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(16 + (state >> 24) % 220);
    }
  }
}

VideoOptions SmallVideo() {
  VideoOptions options;
  options.format = VideoFormat{kWidth, kHeight, 30};
  return options;
}

// The hidden temporaries of `name` in `folder`.
std::vector<std::string> TemporariesOf(const std::filesystem::path& folder,
                                       const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : FolderEntries(folder)) {
    if (entry.starts_with("." + name + ".") && entry.ends_with(".tmp")) found.push_back(entry);
  }
  return found;
}

class VideoOutputTest : public ::testing::Test {
 protected:
  std::string Target() const { return (folder() / "show.mp4").string(); }
  virtual std::filesystem::path folder() const { return dir.path(); }

  // What the folder must hold after a render that did not finish.
  void ExpectOldVideoAlone() {
    EXPECT_EQ(ReadFile(Target()), "the old video");
    EXPECT_EQ(FolderEntries(folder()), std::vector<std::string>{"show.mp4"});
  }

  // Renders `frames` noise frames; `failAt` throws while drawing that frame.
  VideoSummary Render(std::int64_t frames, std::int64_t failAt = -1,
                      const VideoProgress& progress = {}) {
    return EncodeVideoFile(
        Target(), VideoTiming{frames, frames * 1000 / 30, 0},
        [&](std::int64_t index, Frame& frame) {
          ++drawn;
          if (index == failAt) throw std::runtime_error("Cannot open file img_07.jpg");
          DrawNoise(index, frame);
        },
        SmallVideo(), progress);
  }

  TempDir dir;
  int drawn = 0;
};

TEST_F(VideoOutputTest, AFinishedRenderReplacesTheOldVideo) {
  WriteFile(Target(), std::string("the old video"));
  Render(10);
  EXPECT_EQ(ReadFile(Target()).substr(4, 4), "ftyp");
  EXPECT_EQ(FolderEntries(folder()), std::vector<std::string>{"show.mp4"});
}

TEST_F(VideoOutputTest, AFailedOrStoppedRenderKeepsTheOldVideo) {
  WriteFile(Target(), std::string("the old video"));
  try {
    Render(30, 12);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot open file img_07.jpg");
  }
  ExpectOldVideoAlone();

  EXPECT_THROW(Render(30, -1, [](std::int64_t done, std::int64_t) { return done < 7; }),
               VideoStopped);
  ExpectOldVideoAlone();
}

struct RefusedCase {
  const char* name;
  void (*prepare)(const std::string& target);
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedTargetTest : public VideoOutputTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTargetTest, IsRefusedBeforeAnyFrameIsDrawn) {
  GetParam().prepare(Target());
  try {
    Render(10);
    ADD_FAILURE() << "no error";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), GetParam().error);
  }
  EXPECT_EQ(drawn, 0);
  EXPECT_TRUE(TemporariesOf(folder(), "show.mp4").empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTargetTest,
                         ::testing::Values(RefusedCase{"ReadOnlyFile",
                                                       [](const std::string& target) {
                                                         WriteFile(target,
                                                                   std::string("the old video"));
                                                         ::chmod(target.c_str(), 0444);
                                                       },
                                                       "File access denied"},
                                           RefusedCase{"Folder",
                                                       [](const std::string& target) {
                                                         std::filesystem::create_directory(target);
                                                       },
                                                       "File access denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoOutputTest, AFolderTheUserMayNotWriteIsRefused) {
  WriteFile(Target(), std::string("the old video"));
  const std::string target = Target();
  const auto result = RunInChild(
      [&](std::string& report) {
        try {
          EncodeVideoFile(target, VideoTiming{5, 166, 0}, DrawNoise, SmallVideo());
          report = "written";
        } catch (const IoError& error) {
          report = error.what();
        }
        return 0;
      },
      std::chrono::seconds(60), ::geteuid() == 0);
  EXPECT_EQ(result.report, "File access denied");
  ExpectOldVideoAlone();
}

// Killed while it writes: the old video stays, the part video is left only under its hidden
// temporary name, and the next render into the folder removes that.
TEST_F(VideoOutputTest, AKilledRendersTemporaryIsRemovedByTheNextRender) {
  WriteFile(Target(), std::string("the old video"));
  const std::string target = Target();
  // Killed once its temporary holds some of the video, however long a busy machine takes.
  const auto partWritten = [&] {
    for (const std::string& name : TemporariesOf(folder(), "show.mp4")) {
      std::error_code error;
      if (std::filesystem::file_size(folder() / name, error) > 0 && !error) return true;
    }
    return false;
  };
  const auto result = RunInChildUntil(
      [&](std::string&) {
        EncodeVideoFile(target, VideoTiming{1000000, 1000000 * 33, 0}, DrawNoise, SmallVideo());
        return 0;
      },
      partWritten, std::chrono::seconds(120));
  ASSERT_TRUE(result.stoppedWhenReady) << "no part video appeared";
  EXPECT_EQ(ReadFile(Target()), "the old video");
  const auto left = TemporariesOf(folder(), "show.mp4");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(folder() / left[0]), 0u);  // it was part way

  {
    // A render running now keeps its own temporary while the killed one's goes.
    Mp4Sink running(Target(), SmallVideo().format, {});
    const auto now = TemporariesOf(folder(), "show.mp4");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], left[0]);
    Mp4Sink another(Target(), SmallVideo().format, {});
    EXPECT_EQ(TemporariesOf(folder(), "show.mp4").size(), 2u);
  }
  ExpectOldVideoAlone();
}

struct LeftoverCase {
  const char* name;
  std::string entry;  // what lies in the folder before the render
  bool folder;        // a folder rather than a file
  bool locked;        // held locked, as by a render still running
  bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
  *out << c.name;
}

class LeftoverTemporaryTest : public VideoOutputTest,
                              public ::testing::WithParamInterface<LeftoverCase> {};

// A render removes what killed runs left in its folder, whatever name they were writing,
// and keeps what a running one holds and whatever only looks like a temporary.
TEST_P(LeftoverTemporaryTest, IsRemovedByARenderOfAnyNameUnlessHeld) {
  const LeftoverCase& c = GetParam();
  const std::filesystem::path entry = folder() / c.entry;
  int held = -1;
  if (c.folder) {
    std::filesystem::create_directory(entry);
  } else {
    WriteFile(entry.string(), std::string("part of a video"));
    held = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.locked) {
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
  }
  Render(10);
  if (held >= 0) ::close(held);
  EXPECT_EQ(ReadFile(Target()).substr(4, 4), "ftyp");
  // The render's own temporary has taken its name.
  std::set<std::string> expected = {"show.mp4"};
  if (!c.removed) expected.insert(c.entry);
  const std::vector<std::string> entries = FolderEntries(folder());
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LeftoverTemporaryTest,
    ::testing::Values(
        LeftoverCase{"OtherVideo", ".holiday.mp4.0123456789abcdef.tmp", false, false, true},
        LeftoverCase{"OtherVideoStillWritten", ".holiday.mp4.0123456789abcdef.tmp", false, true,
                     false},
        LeftoverCase{"SameVideo", ".show.mp4.89abcdef01234567.tmp", false, false, true},
        LeftoverCase{"SameVideoStillWritten", ".show.mp4.89abcdef01234567.tmp", false, true, false},
        LeftoverCase{"ShowFile", ".my.psh.fedcba9876543210.tmp", false, false, true},
        LeftoverCase{"CapitalDigits", ".holiday.mp4.0123456789ABCDEF.tmp", false, false, false},
        LeftoverCase{"FifteenDigits", ".holiday.mp4.0123456789abcde.tmp", false, false, false},
        LeftoverCase{"NotHidden", "holiday.mp4.0123456789abcdef.tmp", false, false, false},
        LeftoverCase{"NoName", "..0123456789abcdef.tmp", false, false, false},
        LeftoverCase{"OtherEnd", ".holiday.mp4.0123456789abcdef.part", false, false, false},
        LeftoverCase{"Folder", ".holiday.mp4.0123456789abcdef.tmp", true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What a process that must end at once takes away: the temporary of a video being written,
// never the video once it has its name.
TEST_F(VideoOutputTest, AnExitCleanupRemovesTheTemporaryAndNothingElse) {
  WriteFile(Target(), std::string("the old video"));
  ExitCleanup cleanup;
  EncoderSettings settings;
  settings.cleanup = &cleanup;
  {
    Mp4Sink sink(Target(), SmallVideo().format, settings);
    ASSERT_EQ(TemporariesOf(folder(), "show.mp4").size(), 1u);
    cleanup.RemoveNow();
    EXPECT_TRUE(TemporariesOf(folder(), "show.mp4").empty());
  }
  ExpectOldVideoAlone();

  {
    Mp4Sink sink(Target(), SmallVideo().format, settings);
    Frame frame;
    for (int i = 0; i < 5; ++i) {
      DrawNoise(i, frame);
      sink.Write(frame);
    }
    sink.Finish();
  }
  cleanup.RemoveNow();
  EXPECT_EQ(ReadFile(Target()).substr(4, 4), "ftyp");
  EXPECT_EQ(FolderEntries(folder()), std::vector<std::string>{"show.mp4"});
}

// A small tmpfs fills up part way through the video.
class FullDiskVideoTest : public VideoOutputTest {
 protected:
  void SetUp() override {
    mountPoint = dir.path() / "disk";
    std::filesystem::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") !=
        0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }
  std::filesystem::path folder() const override { return mountPoint; }

  std::filesystem::path mountPoint;
  bool mounted = false;
};

TEST_F(FullDiskVideoTest, AVideoThatDoesNotFitKeepsTheOldOne) {
  WriteFile(Target(), std::string("the old video"));
  try {
    Render(60);  // some 400 KB of noise
    ADD_FAILURE() << "no error";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), "I/O error 112");
  }
  ExpectOldVideoAlone();
}

TEST_F(FullDiskVideoTest, AVideoThatFitsReplacesTheOldOne) {
  WriteFile(Target(), std::string("the old video"));
  Render(2);
  EXPECT_EQ(ReadFile(Target()).substr(4, 4), "ftyp");
}

}  // namespace
}  // namespace merovane
