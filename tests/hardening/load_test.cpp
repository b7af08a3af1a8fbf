// merovane-cli as separate processes over a folder of 10,000 photos: many runs back to
// back, two at once, one killed half way. my.psh is at every moment one whole show.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "folder_snapshot.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::MakeJpeg;
using testing::NamesIn;
using testing::ReadFile;
using testing::ShowTemporariesIn;
using testing::SpawnedProgram;
using testing::TempDir;
using testing::WriteFile;

constexpr int kPhotos = 10000;
constexpr std::size_t kShowLines = 47 + 34 * kPhotos;

class LoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    photos = new TempDir;
    const auto jpeg = MakeJpeg({1920, 1080});
    for (int i = 0; i < kPhotos; ++i)
      WriteFile(*photos / ("IMG_" + std::to_string(100000 + i) + ".jpg"), jpeg);
  }
  static void TearDownTestSuite() {
    delete photos;
    photos = nullptr;
  }

  static int RunCli(const std::vector<std::string>& arguments) {
    SpawnedProgram process(MEROVANE_CLI, arguments, log);
    return process.Wait();
  }
  // The show a seed gives, made once by a run alone.
  static std::string ShowOfSeed(const std::string& seed) {
    EXPECT_EQ(RunCli({"--seed", seed, photos->path().string()}), 0) << ReadFile(log);
    return ReadFile(Show());
  }
  static std::string Show() { return *photos / "my.psh"; }

  static void ExpectWholeShow(const std::string& show) {
    const auto lines = testing::SplitCrLfLines(show);
    ASSERT_EQ(lines.size(), kShowLines);
    EXPECT_EQ(lines[46], "cells=" + std::to_string(kPhotos));
    EXPECT_EQ(lines[47 + 34 * (kPhotos - 1) + 1], "cell[9999].image=IMG_109999.jpg");
  }

  static TempDir* photos;
  static inline const std::string log = "/dev/null";
};

TempDir* LoadTest::photos = nullptr;

TEST_F(LoadTest, TwentyRunsBackToBack) {
  for (int run = 0; run < 20; ++run) {
    TempDir logs;
    SpawnedProgram process(MEROVANE_CLI, {"--random-zoom", photos->path().string()}, logs / "out");
    ASSERT_EQ(process.Wait(), 0) << ReadFile(logs / "out");
    EXPECT_EQ(ReadFile(logs / "out"),
              std::to_string(kPhotos) + " фотографий добавлено в презентацию my.psh\n");
    ExpectWholeShow(ReadFile(Show()));
    EXPECT_EQ(NamesIn(photos->path()).size(), kPhotos + 1u)
        << "run " << run << " left files behind";
  }
}

// Both runs finish, and the show that stands is the whole of one of them.
TEST_F(LoadTest, TwoRunsAtOnceInTheSameFolder) {
  const std::string first = ShowOfSeed("1");
  const std::string second = ShowOfSeed("2");
  ASSERT_NE(first, second);
  for (int round = 0; round < 5; ++round) {
    TempDir logs;
    SpawnedProgram a(MEROVANE_CLI, {"--seed", "1", photos->path().string()}, logs / "a");
    SpawnedProgram b(MEROVANE_CLI, {"--seed", "2", photos->path().string()}, logs / "b");
    EXPECT_EQ(a.Wait(), 0) << ReadFile(logs / "a");
    EXPECT_EQ(b.Wait(), 0) << ReadFile(logs / "b");
    const std::string show = ReadFile(Show());
    EXPECT_TRUE(show == first || show == second)
        << "round " << round << ": a mixture of " << show.size() << " bytes";
    EXPECT_TRUE(ShowTemporariesIn(photos->path()).empty());
  }
}

// Killed by the user or the system at whatever point it has reached: what stands is the
// old show or the whole new one, and the next run clears any temporary.
TEST_F(LoadTest, KilledRunLeavesAWholeShow) {
  const std::string old = ShowOfSeed("1");
  const std::string next = ShowOfSeed("2");
  for (const int delayMs : {0, 20, 60}) {
    WriteFile(Show(), old);
    {
      SpawnedProgram process(MEROVANE_CLI, {"--seed", "2", photos->path().string()}, log);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (ShowTemporariesIn(photos->path()).empty() && ReadFile(Show()) == old &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      process.Kill();
      process.Wait();
    }
    const std::string show = ReadFile(Show());
    EXPECT_TRUE(show == old || show == next)
        << "killed after " << delayMs << " ms: " << show.size() << " bytes";
    EXPECT_LE(ShowTemporariesIn(photos->path()).size(), 1u);
    ASSERT_EQ(RunCli({"--seed", "2", photos->path().string()}), 0);
    EXPECT_EQ(ReadFile(Show()), next);
    EXPECT_TRUE(ShowTemporariesIn(photos->path()).empty());
  }
}

}  // namespace
}  // namespace merovane
