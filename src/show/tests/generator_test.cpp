#include "merovane/show/generator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "merovane/platform/errors.h"
#include "merovane/show/motion_presets.h"
#include "merovane/show/show_file.h"
#include "merovane/testing/fixtures.h"
#include "test_doubles.h"

namespace merovane {
namespace {

namespace fs = std::filesystem;
using testing::FaultyOutputFolder;
using testing::FolderEntries;
using testing::JpegOptions;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::ScriptedRandom;
using testing::SplitCrLfLines;
using testing::TempDir;
using testing::WrapFolders;
using testing::WriteFile;

struct FolderCase {
  const char* path;
  const char* folder;
};

class FolderOfPathTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderOfPathTest, TakesEverythingBeforeTheLastSeparator) {
  EXPECT_EQ(FolderOfPath(GetParam().path), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderOfPathTest,
                         ::testing::Values(FolderCase{"/trip/day 1/img_01.jpg", "/trip/day 1"},
                                           FolderCase{"img_01.jpg", ""}, FolderCase{"", ""},
                                           FolderCase{"/img_01.jpg", "/"},
                                           FolderCase{"trip/", "trip"},
                                           FolderCase{"a\\b.jpg", ""}));

class GenerateShowTest : public ::testing::Test {
 protected:
  void AddPhoto(const std::string& name, std::uint16_t width, std::uint16_t height) {
    WriteFile(dir / name, MakeJpeg(JpegOptions{width, height}));
  }

  std::int32_t Run(const std::string& path, ScriptedRandom& random, FileSystem& files) {
    ShowServices services{files, clock, random};
    return GenerateShow(path, settings, services);
  }
  std::int32_t Run(const std::string& path, ScriptedRandom& random) {
    return Run(path, random, *system);
  }

  std::vector<std::string> ShowLines() { return SplitCrLfLines(ReadFile(dir / "my.psh")); }

  TempDir dir;
  std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
  FixedClock clock{43200123};
  ShowSettings settings;
};

TEST_F(GenerateShowTest, WritesHeaderCountAndOneCellPerPhotoInFolderOrder) {
  AddPhoto("b.jpg", 1920, 1080);
  AddPhoto("A.JPG", 640, 480);
  AddPhoto("c d.jpg", 800, 800);
  WriteFile(dir / "notes.txt", std::string("not a photo"));
  WriteFile(dir / ".hidden.jpg", MakeJpeg());
  fs::create_directory(dir.path() / "album.jpg");

  ScriptedRandom random({0, 5, 3});
  EXPECT_EQ(Run(dir / "b.jpg", random), 3);
  EXPECT_EQ(random.seeds, std::vector<std::uint32_t>{43200123u});
  EXPECT_EQ(random.calls, "Skkk") << "seeded once, one index per photo, no fraction";

  const auto lines = ShowLines();
  ASSERT_EQ(lines.size(), 47u + 3u * 34u);
  for (std::size_t i = 0; i < kShowHeaderTemplate.size(); ++i)
    EXPECT_EQ(lines[i], kShowHeaderTemplate[i]);
  EXPECT_EQ(lines[46], "cells=3");

  const std::vector<std::vector<std::string>> motion = {
      {"cell[0].imageEnable=1", "cell[0].image=A.JPG", "cell[0].sizeMode=1", "cell[0].zoom=11000",
       "cell[0].zoomEnd=20000", "cell[0].zoomAccelType=2", "cell[0].panAccelType=2",
       "cell[0].offsetX=0", "cell[0].offsetY=0", "cell[0].offsetEndX=4100",
       "cell[0].offsetEndY=4100"},
      {"cell[1].imageEnable=1", "cell[1].image=b.jpg", "cell[1].sizeMode=1", "cell[1].zoom=20000",
       "cell[1].zoomEnd=11000", "cell[1].zoomAccelType=3", "cell[1].panAccelType=3",
       "cell[1].offsetX=4100", "cell[1].offsetY=2050", "cell[1].offsetEndX=0",
       "cell[1].offsetEndY=0"},
      {"cell[2].imageEnable=1", "cell[2].image=c d.jpg", "cell[2].sizeMode=1", "cell[2].zoom=11000",
       "cell[2].zoomEnd=20000", "cell[2].zoomAccelType=2", "cell[2].panAccelType=2",
       "cell[2].offsetX=0", "cell[2].offsetY=0", "cell[2].offsetEndX=-2050",
       "cell[2].offsetEndY=-4100"},
  };
  for (std::size_t cell = 0; cell < 3; ++cell) {
    const std::size_t first = 47 + cell * 34;
    for (std::size_t j = 0; j < 11; ++j) EXPECT_EQ(lines[first + j], motion[cell][j]);
    const std::string prefix = "cell[" + std::to_string(cell) + "].";
    for (std::size_t j = 0; j < kCellTemplate.size(); ++j)
      EXPECT_EQ(lines[first + 11 + j], prefix + CellTemplateText(j, "10"));
    EXPECT_EQ(lines[first + 30], prefix + "time=10000");
  }
  const std::string text = ReadFile(dir / "my.psh");
  EXPECT_TRUE(text.ends_with("cell[2].includeGlobalCaptions=1\r\n"));
}

TEST_F(GenerateShowTest, KeepsTheCellsItWrote) {
  AddPhoto("b.jpg", 1920, 1080);
  AddPhoto("A.JPG", 640, 480);
  settings.delay = "7";
  ScriptedRandom random({0, 5});
  Show made;
  made.cells.resize(4);  // what an earlier run kept goes
  ShowServices services{*system, clock, random};
  services.made = &made;
  ASSERT_EQ(GenerateShow(dir / "b.jpg", settings, services), 2);

  EXPECT_EQ(made.folder, dir.path().string());
  ASSERT_EQ(made.cells.size(), 2u);
  EXPECT_EQ(made.cells[0].image, "A.JPG");
  EXPECT_EQ(made.cells[1].image, "b.jpg");
  EXPECT_EQ(made.cells[0].motion.zoomEnd, 20000);
  EXPECT_EQ(made.cells[1].motion.offsetY, 2050);
  for (const ShowCell& cell : made.cells) {
    EXPECT_EQ(cell.timeMs, 7000);
    EXPECT_EQ(cell.transitionMs, 2000);
  }
}

TEST(TimedCellTest, ReadsTheTimeAsAPlayerReadsTheDelayText) {
  EXPECT_EQ(TimedCell("10").timeMs, 10000);
  EXPECT_EQ(TimedCell("2.5").timeMs, 2);  // reading stops at the decimal separator
  EXPECT_EQ(TimedCell("-3").timeMs, -3000);
  EXPECT_EQ(TimedCell("").timeMs, 0);  // "000" reads as 0
  EXPECT_EQ(TimedCell("10").transitionMs, 2000);
}

TEST_F(GenerateShowTest, FolderWithoutPhotosGetsHeaderAndZeroCells) {
  WriteFile(dir / "picture.png", std::string("png"));
  ScriptedRandom random({});
  EXPECT_EQ(Run(dir / "picture.png", random), 0);
  const auto lines = ShowLines();
  ASSERT_EQ(lines.size(), 47u);
  EXPECT_EQ(lines.back(), "cells=0");
  EXPECT_EQ(ResultLine(0), "0 фотографий добавлено в презентацию my.psh");
}

TEST_F(GenerateShowTest, RandomZoomDrawsTheIndexFirst) {
  AddPhoto("only.jpg", 640, 480);
  settings.randomZoom = true;
  settings.delay = "7";
  ScriptedRandom random({9}, {0.5});
  EXPECT_EQ(Run(dir / "only.jpg", random), 1);
  EXPECT_EQ(random.calls, "Skr");
  const auto lines = ShowLines();
  ASSERT_EQ(lines.size(), 47u + 34u);
  EXPECT_EQ(lines[46], "cells=1");
  EXPECT_EQ(lines[50], "cell[0].zoom=15500");  // 110 + 90 x 0.5
  EXPECT_EQ(lines[51], "cell[0].zoomEnd=11000");
  EXPECT_EQ(lines[47 + 30], "cell[0].time=7000");
}

TEST_F(GenerateShowTest, ReplacesAnOldShowWholeAndKeepsItsMode) {
  WriteFile(dir / "my.psh", std::string(100000, 'x'));
  fs::permissions(dir.path() / "my.psh",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  AddPhoto("a.jpg", 640, 480);
  ScriptedRandom random({4});
  Run(dir / "a.jpg", random);
  EXPECT_EQ(ShowLines().size(), 81u);
  EXPECT_EQ(fs::status(dir.path() / "my.psh").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"a.jpg", "my.psh"}));
}

TEST_F(GenerateShowTest, WorksInTheCurrentFolderForABareName) {
  AddPhoto("a.jpg", 640, 480);
  const auto previous = fs::current_path();
  fs::current_path(dir.path());
  ScriptedRandom random({4});
  std::int32_t count = -1;
  EXPECT_NO_THROW(count = Run("a.jpg", random));
  fs::current_path(previous);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ShowLines().size(), 81u);
}

TEST_F(GenerateShowTest, MissingFolderIsNamedAndNothingIsWritten) {
  ScriptedRandom random({});
  try {
    Run(dir / "gone/a.jpg", random);
    FAIL() << "no error";
  } catch (const FolderError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open folder \"" + (dir / "gone") + "\": File not found");
  }
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

// Every way a run can fail leaves the show that stood there byte for byte, and no
// temporary behind.
class FailedRunTest : public GenerateShowTest {
 protected:
  void SetUp() override {
    WriteFile(dir / "my.psh", oldShow);
    AddPhoto("a.jpg", 640, 480);
    AddPhoto("b.jpg", 1024, 768);
  }
  void ExpectOldShowKept(const std::vector<std::string>& entries) {
    EXPECT_EQ(ReadFile(dir / "my.psh"), oldShow);
    EXPECT_EQ(FolderEntries(dir.path()), entries);
  }
  const std::string oldShow = "Photodex(R) ProShow(TM) Show File Version=0\r\nold\r\n";
};

TEST_F(FailedRunTest, UnreadablePhoto) {
  WriteFile(dir / "c.jpg", std::string("just text, no JPEG"));
  ScriptedRandom random({0, 0, 0});
  EXPECT_THROW(Run(dir / "a.jpg", random), PictureError);
  ExpectOldShowKept({"a.jpg", "b.jpg", "c.jpg", "my.psh"});
}

TEST_F(FailedRunTest, ZoomThatDividesByZero) {
  settings.zoom1 = "0";
  ScriptedRandom random({0, 0});
  try {
    Run(dir / "a.jpg", random);
    FAIL() << "no error";
  } catch (const FloatError& error) {
    EXPECT_STREQ(error.what(), "Floating point division by zero");
  }
  ExpectOldShowKept({"a.jpg", "b.jpg", "my.psh"});
}

TEST_F(FailedRunTest, DelayWithALineBreak) {
  settings.delay = "10\r\ncell[0].image=elsewhere.jpg";
  ScriptedRandom random({0, 0});
  EXPECT_THROW(Run(dir / "a.jpg", random), SettingsError);
  ExpectOldShowKept({"a.jpg", "b.jpg", "my.psh"});
}

struct WriteFault {
  int failingWrite;  // 46 header lines, the count, a write per cell; 0: the commit fails
  int code;
  const char* message;
};

class WriteFaultTest : public FailedRunTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFaultTest, KeepsTheOldShow) {
  auto files = WrapFolders<FaultyOutputFolder>(MakeSystemFileSystem(), GetParam().failingWrite,
                                               GetParam().code);
  ScriptedRandom random({0, 0});
  try {
    Run(dir / "a.jpg", random, files);
    FAIL() << "no error";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), GetParam().message);
  }
  ExpectOldShowKept({"a.jpg", "b.jpg", "my.psh"});
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaultTest,
                         ::testing::Values(WriteFault{1, 5, "File access denied"},
                                           WriteFault{47, 112, "I/O error 112"},
                                           WriteFault{48, 32, "I/O error 32"},
                                           WriteFault{49, 3, "Invalid filename"},
                                           WriteFault{0, 112, "I/O error 112"}));

// Records every call and asks to stop once `done` reaches stopAt.
class RecordingProgress final : public RunProgress {
 public:
  explicit RecordingProgress(std::int32_t stopAt = -1) : stopAt_(stopAt) {}
  bool Advance(std::int32_t done, std::int32_t total) override {
    calls.emplace_back(done, total);
    if (std::this_thread::get_id() != caller) otherThread = true;
    return done != stopAt_;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;

 private:
  std::int32_t stopAt_;
};

std::vector<std::pair<std::int32_t, std::int32_t>> Steps(std::int32_t last, std::int32_t total) {
  std::vector<std::pair<std::int32_t, std::int32_t>> steps;
  for (std::int32_t done = 0; done <= last; ++done) steps.emplace_back(done, total);
  return steps;
}

class ProgressTest : public FailedRunTest {
 protected:
  void SetUp() override {
    FailedRunTest::SetUp();
    for (const char* name : {"c.jpg", "d.jpg", "e.jpg"}) AddPhoto(name, 800, 600);
  }
  std::int32_t RunWatched(RecordingProgress& progress) {
    ScriptedRandom random({1, 2, 3, 4, 5});
    ShowServices services{*system, clock, random, &progress};
    return GenerateShow(dir / "a.jpg", settings, services);
  }
  const std::vector<std::string> entries = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "my.psh"};
};

TEST_F(ProgressTest, ToldOnceAfterTheListingAndAfterEveryPhotoOnTheCallingThread) {
  RecordingProgress progress;
  EXPECT_EQ(RunWatched(progress), 5);
  EXPECT_EQ(progress.calls, Steps(5, 5));
  EXPECT_FALSE(progress.otherThread);
  EXPECT_EQ(ShowLines().size(), 47u + 5u * 34u);
  EXPECT_EQ(FolderEntries(dir.path()), entries);
}

TEST_F(ProgressTest, EmptyFolderIsToldOnce) {
  const TempDir empty;
  RecordingProgress progress;
  ScriptedRandom random({});
  ShowServices services{*system, clock, random, &progress};
  EXPECT_EQ(GenerateShow(empty / "x.jpg", settings, services), 0);
  EXPECT_EQ(progress.calls, Steps(0, 0));
}

class StoppedRunTest : public ProgressTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(StoppedRunTest, KeepsTheOldShowAndStopsAsking) {
  RecordingProgress progress(GetParam());
  EXPECT_THROW(RunWatched(progress), RunStopped);
  EXPECT_EQ(progress.calls, Steps(GetParam(), 5));
  ExpectOldShowKept(entries);
}

// After the listing, at the first, a middle and the last photo.
INSTANTIATE_TEST_SUITE_P(StopAt, StoppedRunTest, ::testing::Values(0, 1, 3, 5));

// As the windows run it: a stopped run gives nothing and keeps the old show, a finished one
// its count.
TEST_F(ProgressTest, WatchedRunGivesNothingWhenStoppedAndTheCountWhenFinished) {
  ScriptedRandom random({1, 2, 3, 4, 5, 1, 2, 3, 4, 5});
  const ShowServices services{*system, clock, random, nullptr};
  RecordingProgress stopping(2);
  EXPECT_EQ(GenerateShowWatched(dir / "a.jpg", settings, services, stopping), std::nullopt);
  ExpectOldShowKept(entries);
  RecordingProgress watching;
  EXPECT_EQ(GenerateShowWatched(dir / "a.jpg", settings, services, watching), 5);
  EXPECT_EQ(watching.calls, Steps(5, 5));
}

}  // namespace
}  // namespace merovane
