/*
 * Exercises the POSIX file system through MakeSystemFileSystem: listing a folder's photos, reading
 * sizes, opening folders, and writing a show through an output that lands only on Commit. Each
 * test starts in a fresh temporary folder and opens it through the fixture. Listings keep visible
 * .jpg names that resolve to regular files, links included, sorted in folder order. Output goes to
 * a temporary that Commit puts in place of the target. Listing removes abandoned temporaries but
 * not ones still locked. Errors carry the Windows-style codes that IoError words.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/platform/photo_names.h"
#include "merovane/platform/posix_errors.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

namespace fs = std::filesystem;
using testing::FolderEntries;
using testing::JpegOptions;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  // Opens the fixture's temporary folder; each call opens it anew.
  std::unique_ptr<PhotoFolder> Open() { return files->OpenFolder(dir.path()); }

  TempDir dir;
  std::unique_ptr<FileSystem> files = MakeSystemFileSystem();
};

// Links to regular files are listed under their own names, unlike directories, dangling links,
// loops, FIFOs, .jpeg, hidden and control-character names.
TEST_F(PosixFileSystemTest, ListsVisibleRegularJpgsInFolderOrder) {
  for (const char* name : {"b.jpg", "A.JPG", "img_10.jpg", "IMG_2.jpg", "x.jpeg", ".hidden.jpg",
                           "notes.txt", "cr\r.jpg"})
    WriteFile(dir / name, MakeJpeg());
  fs::create_directory(dir.path() / "folder.jpg");
  fs::create_symlink("b.jpg", dir.path() / "link.jpg");
  fs::create_symlink("missing.jpg", dir.path() / "dangling.jpg");
  fs::create_symlink("loop.jpg", dir.path() / "loop.jpg");
  fs::create_symlink("folder.jpg", dir.path() / "dirlink.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);

  // Folder order compares letters as upper case and digits as characters: "IMG_2" follows "img_10"
  // because '1' sorts before '2'.
  const std::vector<std::string> expected = {"A.JPG", "b.jpg", "img_10.jpg", "IMG_2.jpg",
                                             "link.jpg"};
  EXPECT_EQ(Open()->ListPhotos(), expected);
}

// Links, like the names of a share that lists no types, are looked at on their own; a folder
// of many has them looked at many at a time, with the same result as one by one.
TEST_F(PosixFileSystemTest, ListsManyLinksAsOneByOne) {
  WriteFile(dir / "photo.jpg", MakeJpeg());
  fs::create_directory(dir.path() / "folder");
  std::vector<std::string> expected = {"photo.jpg"};
  // The 60 names give 12 of each kind, and only link and file kinds are listed: photo.jpg plus 24
  // names.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "img_" + std::to_string(i) + (i % 7 == 0 ? ".JPG" : ".jpg");
    switch (i % 5) {
      case 0:  // a link to a photo, through another link every other time
        // Odd i links straight to photo.jpg; even i goes through img_5.jpg, itself a link to
        // photo.jpg. img_0.JPG is created before img_5.jpg exists, which links allow.
        fs::create_symlink(i % 2 ? "photo.jpg" : "img_5.jpg", dir.path() / name);
        expected.push_back(name);
        break;
      case 1:
        fs::create_symlink("folder", dir.path() / name);
        break;
      case 2:
        fs::create_symlink("gone.jpg", dir.path() / name);
        break;
      case 3:
        fs::create_symlink(name, dir.path() / name);  // a loop
        break;
      case 4:
        WriteFile(dir / name, MakeJpeg());
        expected.push_back(name);
        break;
    }
  }
  SortInFolderOrder(expected);
  EXPECT_EQ(Open()->ListPhotos(), expected);
}

TEST_F(PosixFileSystemTest, ReadsSizesThroughLinksAndNamesWhatItCannotOpen) {
  WriteFile(dir / "a.jpg", MakeJpeg(JpegOptions{1920, 1080}));
  fs::create_symlink("a.jpg", dir.path() / "link.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  auto folder = Open();
  EXPECT_EQ(folder->ReadPictureSize("link.jpg").width, 1920);
  EXPECT_EQ(folder->ReadPictureSize("a.jpg").height, 1080);
  // A missing file and a FIFO both fail as "Cannot open file <name>", naming the file as asked.
  for (const char* name : {"gone.jpg", "pipe.jpg"}) {
    try {
      folder->ReadPictureSize(name);
      FAIL() << "no error for " << name;
    } catch (const PictureError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Cannot open file ") + name);
    }
  }
}

TEST_F(PosixFileSystemTest, OpenFolderNamesTheFolderItCannotOpen) {
  WriteFile(dir / "file", std::string("x"));
  // A missing folder maps to code 2 and a regular file to code 3, worded "File not found" and
  // "Invalid filename".
  for (const auto& [path, reason] : {std::pair{dir / "missing", "File not found"},
                                     std::pair{dir / "file", "Invalid filename"}}) {
    try {
      files->OpenFolder(path);
      FAIL() << "no error for " << path;
    } catch (const FolderError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot open folder \"" + path + "\": " + reason);
    }
  }
  EXPECT_TRUE(files->IsFolder(dir.path()));
  EXPECT_FALSE(files->IsFolder(dir / "file"));
}

TEST_F(PosixFileSystemTest, OutputAppearsOnlyOnCommit) {
  WriteFile(dir / "my.psh", std::string("old"));
  auto folder = Open();
  {
    auto output = folder->CreateOutput("my.psh");
    output->Write("new ");
    output->Write(std::string(200000, 'n'));  // larger than the buffer
    // Before Commit the target keeps its old contents even after more than a buffer's worth has
    // been written.
    EXPECT_EQ(ReadFile(dir / "my.psh"), "old");
    output->Commit();
  }
  EXPECT_EQ(ReadFile(dir / "my.psh"), "new " + std::string(200000, 'n'));
  // After Commit no temporary is left beside the show.
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"my.psh"});
}

TEST_F(PosixFileSystemTest, UncommittedOutputLeavesNothing) {
  WriteFile(dir / "my.psh", std::string("old"));
  {
    auto output = Open()->CreateOutput("my.psh");
    output->Write("half a show");
  }
  EXPECT_EQ(ReadFile(dir / "my.psh"), "old");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"my.psh"});
}

TEST_F(PosixFileSystemTest, ReadOnlyShowIsNotReplacedEvenByRoot) {
  WriteFile(dir / "my.psh", std::string("keep me"));
  // With no owner write bit the replacement must be refused with code 5, even for a user whose
  // writes permissions would not stop.
  fs::permissions(dir.path() / "my.psh", fs::perms::owner_read | fs::perms::group_read);
  try {
    Open()->CreateOutput("my.psh");
    FAIL() << "no error";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), 5);
    EXPECT_STREQ(error.what(), "File access denied");
  }
  EXPECT_EQ(ReadFile(dir / "my.psh"), "keep me");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"my.psh"});
}

TEST_F(PosixFileSystemTest, FolderNamedLikeTheShowIsAccessDenied) {
  fs::create_directory(dir.path() / "my.psh");
  EXPECT_THROW(Open()->CreateOutput("my.psh"), IoError);
  // The directory survives the refused output.
  EXPECT_TRUE(fs::is_directory(dir.path() / "my.psh"));
}

TEST_F(PosixFileSystemTest, ListingRemovesAbandonedTemporariesOnly) {
  // Temporaries are named ".<show>.<16 hex digits>.tmp"; a name without the 16 hex digits belongs
  // to the user and is left alone.
  const std::string abandoned = ".my.psh.0123456789abcdef.tmp";
  const std::string inUse = ".my.psh.fedcba9876543210.tmp";
  const std::string usersOwn = ".my.psh.backup.tmp";
  for (const auto& name : {abandoned, inUse, usersOwn}) WriteFile(dir / name, std::string("x"));
  // A run that is still writing holds a lock on its temporary.
  const int held = ::open((dir / inUse).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock stays held through the listing and is dropped only after the folder contents are
  // taken.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto folder = Open();
  auto output = folder->CreateOutput("my.psh");
  folder->ListPhotos();
  std::vector<std::string> left = FolderEntries(dir.path());
  ::close(held);

  EXPECT_EQ(std::count(left.begin(), left.end(), abandoned), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), inUse), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), usersOwn), 1);
  // The output is still open, so its own temporary survives the listing as well.
  EXPECT_EQ(left.size(), 3u) << "the two kept and this run's own temporary";
}

struct ErrnoCase {
  int error;
  int code;
};

class WindowsCodeTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(WindowsCodeTest, MapsToTheCodeUsersKnow) {
  EXPECT_EQ(WindowsCodeFromErrno(GetParam().error), GetParam().code);
}

// Each errno maps to the Windows-style code IoError words: 2 to 5 have their own text, while 32
// and 112 fall back to "I/O error N".
INSTANTIATE_TEST_SUITE_P(Errors, WindowsCodeTest,
                         ::testing::Values(ErrnoCase{ENOENT, 2}, ErrnoCase{ENOTDIR, 3},
                                           ErrnoCase{EMFILE, 4}, ErrnoCase{ENFILE, 4},
                                           ErrnoCase{EACCES, 5}, ErrnoCase{EPERM, 5},
                                           ErrnoCase{EROFS, 5}, ErrnoCase{EBUSY, 32},
                                           ErrnoCase{ENOSPC, 112}, ErrnoCase{EDQUOT, 112}));

}  // namespace
}  // namespace merovane
