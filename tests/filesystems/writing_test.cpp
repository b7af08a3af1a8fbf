// What a run promises about writing my.psh, held on whatever file system holds the folder
// under test: FAT, exFAT, NTFS and an SFTP share as scripts/test-filesystems mounts them, or
// a local folder. Memory cards, external drives and shares do not keep modes, owners or
// inode numbers the way a local disk does; the promises must not depend on them.
//
// MEROVANE_TEST_FOLDER names a folder on the file system to test (a fresh local one when
// unset); MEROVANE_TEST_SKIP, when set, is why that file system could not be mounted here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

#include <jerror.h>  // libjpeg's message numbers, which the errors name

#include "child_process.h"
#include "failed_runs.h"
#include "folder_snapshot.h"
#include "merovane/platform/errors.h"
#include "merovane/show/generator.h"
#include "merovane/show/show_file.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/forwarding_folder.h"

namespace merovane {
namespace {

namespace fs = std::filesystem;
using testing::MakeJpeg;
using testing::NamesIn;
using testing::ReadFile;
using testing::ShowTemporariesIn;
using testing::SpawnedProgram;
using testing::WriteFile;

// Few photos, as FAT's folders slow down with every name they hold; the long Delay, which
// goes into every cell, still sends the show through the 64 KB write buffer a few times.
constexpr int kPhotos = 40;
const std::string kDelay(3000, '7');

// A fresh folder for one test on the file system under test, removed afterwards.
class TestFolder {
 public:
  explicit TestFolder(const fs::path& parent) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = parent / ("run-" + std::to_string(entropy()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a folder in " + parent.string());
  }
  ~TestFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class WritingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* reason = std::getenv("MEROVANE_TEST_SKIP"))
      GTEST_SKIP() << "this file system is not tested here: " << reason;
    if (const char* folder = std::getenv("MEROVANE_TEST_FOLDER")) {
      ASSERT_TRUE(fs::is_directory(folder)) << folder << " is not a folder";
      folder_.emplace(folder);
    } else {
      local_.emplace();
      folder_.emplace(local_->path());
    }
    const auto jpeg = MakeJpeg({1920, 1080});
    for (int i = 0; i < kPhotos; ++i)
      WriteFile(Path("IMG_" + std::to_string(10000 + i) + ".jpg"), jpeg);
  }

  const fs::path& folder() const { return folder_->path(); }
  std::string Path(const std::string& name) const { return (folder() / name).string(); }

  std::int32_t Run(RandomSource& random, FileSystem& files) {
    FixedClock clock(1234);
    ShowServices services{files, clock, random};
    return GenerateShow(Path("IMG_10000.jpg"), ShowSettings{.delay = kDelay}, services);
  }
  std::int32_t Run() {
    MersenneRandom random;
    const auto files = MakeSystemFileSystem();
    return Run(random, *files);
  }

  // The photos, the show and nothing else.
  void ExpectWholeShowAlone() {
    const auto lines = testing::SplitCrLfLines(ReadFile(Path("my.psh")));
    ASSERT_EQ(lines.size(), kShowHeaderTemplate.size() + 1 + kPhotos * kLinesPerCell);
    EXPECT_EQ(lines[kShowHeaderTemplate.size()], "cells=" + std::to_string(kPhotos));
    EXPECT_EQ(lines[kShowHeaderTemplate.size() + 2 + (kPhotos - 1) * kLinesPerCell],
              "cell[" + std::to_string(kPhotos - 1) + "].image=IMG_" +
                  std::to_string(10000 + kPhotos - 1) + ".jpg");
    EXPECT_EQ(NamesIn(folder()).size(), kPhotos + 1u) << "left behind: " << Leftovers();
  }

  std::string Leftovers() const {
    std::string names;
    for (const std::string& name : NamesIn(folder())) {
      if (!name.starts_with("IMG_") && name != "my.psh") names += name + " ";
    }
    return names;
  }

  std::string RunCli(const std::string& seed) {
    const std::string log = local_logs_.path() / ("run-" + seed);
    SpawnedProgram process(MEROVANE_CLI, {"--delay", kDelay, "--seed", seed, folder().string()},
                           log);
    EXPECT_EQ(process.Wait(), 0) << ReadFile(log);
    return ReadFile(Path("my.psh"));
  }

 private:
  std::optional<testing::TempDir> local_;
  std::optional<TestFolder> folder_;
  testing::TempDir local_logs_;
};

TEST_F(WritingTest, FirstRunWritesAWholeShow) {
  EXPECT_EQ(Run(), kPhotos);
  ExpectWholeShowAlone();
}

TEST_F(WritingTest, ReplacingRunWritesAWholeShow) {
  WriteFile(Path("my.psh"), testing::kOldShow);
  EXPECT_EQ(Run(), kPhotos);
  ExpectWholeShowAlone();
  // Once more over a show this code wrote itself, with whatever mode it was given.
  EXPECT_EQ(Run(), kPhotos);
  ExpectWholeShowAlone();
}

// Output that fails once it has had `limit` bytes, after some reached the real file.
class FailingOutput final : public OutputFile {
 public:
  FailingOutput(std::unique_ptr<OutputFile> real, std::size_t limit)
      : real_(std::move(real)), left_(limit) {}
  void Write(std::string_view bytes) override {
    if (bytes.size() > left_) throw IoError(112);
    left_ -= bytes.size();
    real_->Write(bytes);
  }
  void Commit() override { real_->Commit(); }

 private:
  std::unique_ptr<OutputFile> real_;
  std::size_t left_;
};

class FailingWriteFolder final : public testing::ForwardingFolder {
 public:
  using ForwardingFolder::ForwardingFolder;
  std::unique_ptr<OutputFile> CreateOutput(const std::string& name) override {
    return std::make_unique<FailingOutput>(ForwardingFolder::CreateOutput(name), 100 * 1024);
  }
};

enum class Failure { kBadPhoto, kFullDiskHalfWay, kReadOnlyShow };

struct FailedRun {
  const char* label;
  Failure failure;
  std::string message;
};

void PrintTo(const FailedRun& run, std::ostream* out) {
  *out << run.label;
}

class FileSystemFailedRunTest : public WritingTest,
                                public ::testing::WithParamInterface<FailedRun> {};

TEST_P(FileSystemFailedRunTest, KeepsTheOldShowByteForByteAndLeavesNothing) {
  WriteFile(Path("my.psh"), testing::kOldShow);
  auto files = testing::WrapFolders<testing::ForwardingFolder>(MakeSystemFileSystem());
  switch (GetParam().failure) {
    case Failure::kBadPhoto:
      // A new file rather than a photo rewritten: fusefat loops for ever deleting a file
      // that was truncated and written again.
      WriteFile(Path("IMG_10030 bad.jpg"), std::string("not a photo\n"));
      break;
    case Failure::kFullDiskHalfWay:
      files = testing::WrapFolders<FailingWriteFolder>(MakeSystemFileSystem());
      break;
    case Failure::kReadOnlyShow: {
      struct stat status {};
      if (::chmod(Path("my.psh").c_str(), 0444) != 0 ||
          ::stat(Path("my.psh").c_str(), &status) != 0 || (status.st_mode & 0222) != 0)
        GTEST_SKIP() << "this file system cannot mark a file read-only";
      break;
    }
  }
  const auto before = NamesIn(folder());
  MersenneRandom random;
  try {
    Run(random, files);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_EQ(error.what(), GetParam().message);
  }
  EXPECT_EQ(ReadFile(Path("my.psh")), testing::kOldShow);
  EXPECT_EQ(NamesIn(folder()), before) << "left behind: " << Leftovers();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FileSystemFailedRunTest,
    ::testing::Values(FailedRun{"BadPhoto", Failure::kBadPhoto,
                                "JPEG error #" + std::to_string(JERR_NO_SOI)},
                      FailedRun{"FullDiskHalfWay", Failure::kFullDiskHalfWay, "I/O error 112"},
                      FailedRun{"ReadOnlyShow", Failure::kReadOnlyShow, "File access denied"}),
    [](const auto& info) { return std::string(info.param.label); });

// Killed on the first photo (an empty temporary), half way, and on the last.
class FileSystemKilledRunTest : public WritingTest, public ::testing::WithParamInterface<int> {};

TEST_P(FileSystemKilledRunTest, LeavesTheOldShowAndTheNextRunRemovesItsTemporary) {
  WriteFile(Path("my.psh"), testing::kOldShow);
  const auto killed = testing::RunInChild(
      [&](std::string&) {
        testing::KillingRandom random(GetParam());
        const auto files = MakeSystemFileSystem();
        Run(random, *files);
        return 0;
      },
      std::chrono::seconds(120));
  ASSERT_FALSE(killed.timedOut);
  ASSERT_EQ(killed.signal, SIGKILL) << "the run ended before it was killed: " << killed.report;
  EXPECT_EQ(ReadFile(Path("my.psh")), testing::kOldShow);
  EXPECT_EQ(ShowTemporariesIn(folder()).size(), 1u) << "left behind: " << Leftovers();

  EXPECT_EQ(Run(), kPhotos);
  ExpectWholeShowAlone();
}

INSTANTIATE_TEST_SUITE_P(Points, FileSystemKilledRunTest,
                         ::testing::Values(1, kPhotos / 2, kPhotos));

// Both finish, and the show left is the whole show of one of them.
TEST_F(WritingTest, TwoRunsAtOnce) {
  const std::string first = RunCli("1");
  const std::string second = RunCli("2");
  ASSERT_NE(first, second);
  const testing::TempDir logs;
  for (int round = 0; round < 5; ++round) {
    SpawnedProgram a(MEROVANE_CLI, {"--delay", kDelay, "--seed", "1", folder().string()},
                     logs / "a");
    SpawnedProgram b(MEROVANE_CLI, {"--delay", kDelay, "--seed", "2", folder().string()},
                     logs / "b");
    EXPECT_EQ(a.Wait(), 0) << ReadFile(logs / "a");
    EXPECT_EQ(b.Wait(), 0) << ReadFile(logs / "b");
    const std::string show = ReadFile(Path("my.psh"));
    EXPECT_TRUE(show == first || show == second)
        << "round " << round << ": a mixture of " << show.size() << " bytes";
    EXPECT_EQ(NamesIn(folder()).size(), kPhotos + 1u) << "left behind: " << Leftovers();
  }
}

}  // namespace
}  // namespace merovane
