// Whole runs over real folders that go wrong: bad photos, a full disk, folders and shows
// the user may not write, a run killed half way. Whatever happens, the my.psh that stood
// there is byte for byte as it was, and at most a hidden temporary of a killed run stays,
// which the next run removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <jerror.h>  // libjpeg's message numbers, which the errors name

#include "child_process.h"
#include "failed_runs.h"
#include "folder_snapshot.h"
#include "merovane/platform/errors.h"
#include "merovane/show/generator.h"
#include "merovane/show/motion_presets.h"
#include "merovane/show/show_file.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/forwarding_folder.h"

namespace merovane {
namespace {

using testing::FrameMarkerOffset;
using testing::JpegOptions;
using testing::KillingRandom;
using testing::kOldShow;
using testing::MakeJpeg;
using testing::NamesIn;
using testing::ReadFile;
using testing::ShowTemporariesIn;
using testing::SplitCrLfLines;
using testing::TempDir;
using testing::WriteFile;

class FailedRunTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(Path("my.psh"), kOldShow); }

  std::string Path(const std::string& name) const { return (folder() / name).string(); }
  virtual std::filesystem::path folder() const { return dir.path(); }

  void AddPhotos(int count, JpegOptions options = {}) {
    const auto jpeg = MakeJpeg(options);
    for (int i = 0; i < count; ++i) {
      const std::string path = Path("p" + std::to_string(10000 + i) + ".jpg");
      WriteFile(path, jpeg);
      ::chmod(path.c_str(), 0644);  // readable by the unprivileged user whatever the umask
    }
  }

  std::int32_t Run(RandomSource& random) {
    const auto files = MakeSystemFileSystem();
    FixedClock clock(1234);
    ShowServices services{*files, clock, random};
    return GenerateShow(Path("any.jpg"), settings, services);
  }
  std::int32_t Run() {
    MersenneRandom random;
    return Run(random);
  }

  // Runs and expects `message`; then the folder must be exactly as before.
  void ExpectFailureKeepsTheFolder(const std::string& message) {
    const auto before = NamesIn(folder());
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(ReadFile(Path("my.psh")), kOldShow);
    EXPECT_EQ(NamesIn(folder()), before);
  }

  void ExpectCompleteShow(std::size_t cells) {
    const auto lines = SplitCrLfLines(ReadFile(Path("my.psh")));
    ASSERT_EQ(lines.size(), kShowHeaderTemplate.size() + 1 + cells * kLinesPerCell);
    EXPECT_EQ(lines[kShowHeaderTemplate.size()], "cells=" + std::to_string(cells));
    EXPECT_EQ(lines.back(), "cell[" + std::to_string(cells - 1) + "].includeGlobalCaptions=1");
    EXPECT_TRUE(ShowTemporariesIn(folder()).empty());
  }

  TempDir dir;
  ShowSettings settings;
};

std::string JpegError(int code) {
  return "JPEG error #" + std::to_string(code);
}

struct BadPhotoRun {
  const char* label;
  std::vector<unsigned char> bytes;
  std::string message;
};

void PrintTo(const BadPhotoRun& run, std::ostream* out) {
  *out << run.label;
}

class BadPhotoRunTest : public FailedRunTest, public ::testing::WithParamInterface<BadPhotoRun> {};

TEST_P(BadPhotoRunTest, StopsWithItsMessageAndLosesNothing) {
  AddPhotos(3);
  WriteFile(Path("p10001 bad.jpg"), GetParam().bytes);
  ExpectFailureKeepsTheFolder(GetParam().message);
}

std::vector<unsigned char> CutBeforeFrame() {
  auto jpeg = MakeJpeg({640, 480});
  jpeg.resize(FrameMarkerOffset(jpeg));
  return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Photos, BadPhotoRunTest,
    ::testing::Values(
        BadPhotoRun{"ZeroBytes", {}, "Invalid floating point operation"},
        BadPhotoRun{"TextFile", {'h', 'e', 'l', 'l', 'o', '\n'}, JpegError(JERR_NO_SOI)},
        BadPhotoRun{"CutBeforeTheFrameMarker", CutBeforeFrame(), JpegError(JERR_NO_IMAGE)},
        BadPhotoRun{"ZeroWidth", MakeJpeg({0, 480}), JpegError(JERR_EMPTY_IMAGE)},
        BadPhotoRun{"ZeroHeight", MakeJpeg({640, 0}), JpegError(JERR_EMPTY_IMAGE)}),
    [](const auto& info) { return std::string(info.param.label); });

// A photo deleted by the user between the listing and its turn.
TEST_F(FailedRunTest, PhotoThatVanishesDuringTheRun) {
  AddPhotos(3);
  // The victim goes once the folder has been listed, before its header is read.
  class VanishingFolder final : public testing::ForwardingFolder {
   public:
    VanishingFolder(std::unique_ptr<PhotoFolder> real, std::string victim)
        : ForwardingFolder(std::move(real)), victim_(std::move(victim)) {}
    std::vector<std::string> ListPhotos() override {
      auto names = ForwardingFolder::ListPhotos();
      if (::unlink(victim_.c_str()) != 0) throw std::runtime_error("cannot remove the victim");
      return names;
    }

   private:
    std::string victim_;
  };
  auto files = testing::WrapFolders<VanishingFolder>(MakeSystemFileSystem(), Path("p10001.jpg"));
  FixedClock clock(0);
  MersenneRandom random;
  ShowServices services{files, clock, random};
  try {
    GenerateShow(Path("any.jpg"), settings, services);
    FAIL() << "no error";
  } catch (const PictureError& error) {
    EXPECT_STREQ(error.what(), "Cannot open file p10001.jpg");
  }
  EXPECT_EQ(ReadFile(Path("my.psh")), kOldShow);
  EXPECT_EQ(NamesIn(folder()), (std::vector<std::string>{"my.psh", "p10000.jpg", "p10002.jpg"}));
}

TEST_F(FailedRunTest, ShowThatIsAFolder) {
  ASSERT_EQ(::unlink(Path("my.psh").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("my.psh").c_str(), 0755), 0);
  AddPhotos(2);
  const auto before = NamesIn(folder());
  try {
    Run();
    FAIL() << "no error";
  } catch (const IoError& error) {
    EXPECT_STREQ(error.what(), "File access denied");
  }
  EXPECT_EQ(NamesIn(folder()), before);
}

// A run killed at any point leaves the old show and at most its hidden temporary, which
// the next run takes away.
class KilledRunTest : public FailedRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(KilledRunTest, LeavesTheOldShowAndTheNextRunCleansUp) {
  constexpr int kPhotos = 3000;
  AddPhotos(kPhotos);
  const auto result = testing::RunInChild(
      [&](std::string&) {
        KillingRandom random(GetParam());
        Run(random);
        return 0;
      },
      std::chrono::seconds(60));
  ASSERT_FALSE(result.timedOut);
  ASSERT_EQ(result.signal, SIGKILL) << result.report;
  EXPECT_EQ(ReadFile(Path("my.psh")), kOldShow);
  EXPECT_LE(ShowTemporariesIn(folder()).size(), 1u);
  EXPECT_EQ(NamesIn(folder()).size(), kPhotos + 1 + ShowTemporariesIn(folder()).size());

  EXPECT_EQ(Run(), kPhotos);
  ExpectCompleteShow(kPhotos);
  EXPECT_EQ(NamesIn(folder()).size(), kPhotos + 1u);
}

// The first draw, one in the middle of the buffered output, the very last.
INSTANTIATE_TEST_SUITE_P(Points, KilledRunTest, ::testing::Values(1, 1500, 3000));

// Root writes through any permission bit; these runs are made as an ordinary user.
class UnprivilegedRunTest : public FailedRunTest {
 protected:
  void SetUp() override {
    FailedRunTest::SetUp();
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Path("my.psh").c_str(), 0644), 0);
  }
  std::string RunUnprivileged() {
    const auto result = testing::RunInChild(
        [&](std::string& report) {
          try {
            report = std::to_string(Run());
            return 0;
          } catch (const std::exception& error) {
            report = error.what();
            return 1;
          }
        },
        std::chrono::seconds(60), true);
    EXPECT_FALSE(result.timedOut);
    return result.report;
  }
  void GiveFolderToTheUser() {
    if (::geteuid() == 0) {
      ASSERT_EQ(
          ::chown(dir.path().c_str(), testing::kUnprivilegedUser, testing::kUnprivilegedGroup), 0);
    }
  }
  void GiveToTheUser(const std::string& name) {
    if (::geteuid() == 0) {
      ASSERT_EQ(
          ::chown(Path(name).c_str(), testing::kUnprivilegedUser, testing::kUnprivilegedGroup), 0);
    }
  }
};

TEST_F(UnprivilegedRunTest, FolderWithoutWritePermission) {
  AddPhotos(2);
  GiveToTheUser("my.psh");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  const auto before = NamesIn(folder());
  EXPECT_EQ(RunUnprivileged(), "File access denied");
  EXPECT_EQ(ReadFile(Path("my.psh")), kOldShow);
  EXPECT_EQ(NamesIn(folder()), before);
}

TEST_F(UnprivilegedRunTest, ReadOnlyShow) {
  AddPhotos(2);
  GiveFolderToTheUser();
  GiveToTheUser("my.psh");
  ASSERT_EQ(::chmod(Path("my.psh").c_str(), 0444), 0);
  const auto before = NamesIn(folder());
  EXPECT_EQ(RunUnprivileged(), "File access denied");
  EXPECT_EQ(ReadFile(Path("my.psh")), kOldShow);
  EXPECT_EQ(NamesIn(folder()), before);
}

// The folder is the user's, the show someone else's: renaming over it would work, but the
// show is not the user's to replace.
TEST_F(UnprivilegedRunTest, ShowOfAnotherUserInTheUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file the user cannot write";
  AddPhotos(2);
  GiveFolderToTheUser();
  const auto before = NamesIn(folder());
  EXPECT_EQ(RunUnprivileged(), "File access denied");
  EXPECT_EQ(ReadFile(Path("my.psh")), kOldShow);
  EXPECT_EQ(NamesIn(folder()), before);
}

TEST_F(UnprivilegedRunTest, ReadOnlyShowEvenForRoot) {
  AddPhotos(2);
  ASSERT_EQ(::chmod(Path("my.psh").c_str(), 0444), 0);
  ExpectFailureKeepsTheFolder("File access denied");
}

TEST_F(UnprivilegedRunTest, WritableFolderWorksForTheUser) {
  AddPhotos(2);
  GiveFolderToTheUser();
  GiveToTheUser("my.psh");
  EXPECT_EQ(RunUnprivileged(), "2");
  ExpectCompleteShow(2);
}

// A small tmpfs fills up half way through the new show.
class FullDiskTest : public FailedRunTest {
 protected:
  void SetUp() override {
    mountPoint = dir.path() / "disk";
    std::filesystem::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") !=
        0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    mounted = true;
    FailedRunTest::SetUp();
  }
  void TearDown() override {
    if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }
  std::filesystem::path folder() const override { return mountPoint; }

  // Photos that take no room on the small disk: links to one photo outside it.
  void LinkPhotos(int count) {
    WriteFile((dir.path() / "photo.jpg").string(), MakeJpeg({1920, 1080}));
    for (int i = 0; i < count; ++i) {
      const std::string name = Path("p" + std::to_string(10000 + i) + ".jpg");
      ASSERT_EQ(::symlink((dir.path() / "photo.jpg").c_str(), name.c_str()), 0);
    }
  }

  std::filesystem::path mountPoint;
  bool mounted = false;
};

TEST_F(FullDiskTest, ShowThatDoesNotFitKeepsTheOldOne) {
  LinkPhotos(200);  // about 170 KB of show
  ExpectFailureKeepsTheFolder("I/O error 112");
}

TEST_F(FullDiskTest, ShowThatFitsReplacesTheOldOne) {
  LinkPhotos(40);  // about 34 KB
  EXPECT_EQ(Run(), 40);
  ExpectCompleteShow(40);
}

}  // namespace
}  // namespace merovane
