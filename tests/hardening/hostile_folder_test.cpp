// Names and entries a camera, a phone or a sync tool may leave in a folder: the listing
// takes every photo by its exact bytes, passes over what is not a regular photo file,
// and nothing in the folder can make it block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "child_process.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::MakeJpeg;
using testing::TempDir;
using testing::WriteFile;

class HostileFolderTest : public ::testing::Test {
 protected:
  void Photo(const std::string& name) { WriteFile(dir / name, MakeJpeg({640, 480})); }
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0) << name;
  }
  std::vector<std::string> List() { return system->OpenFolder(dir.path().string())->ListPhotos(); }

  TempDir dir;
  std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
};

TEST_F(HostileFolderTest, TakesAnyNameThatFitsOnALine) {
  const std::string longest = std::string(251, 'n') + ".jpg";
  ASSERT_EQ(longest.size(), 255u);
  const std::vector<std::string> names = {"holiday photo 01.jpg",
                                          "a=b.jpg",
                                          "cell[0].image=x.jpg",
                                          "[1].JPG",
                                          "\xC4\xE5\xED\xFC.jpg",
                                          "\xFF\xFE broken utf-8 \x80.jpg",
                                          longest,
                                          "Same.jpg",
                                          "same.jpg",
                                          "SAME.JPG",
                                          " leading blank.jpg",
                                          "trailing blank.jpg ",
                                          "dots...jpg"};
  for (const std::string& name : names) Photo(name);
  // "trailing blank.jpg " does not end in ".jpg"; letters sort folded, then "[" and high bytes.
  EXPECT_EQ(List(), (std::vector<std::string>{
                        " leading blank.jpg", "a=b.jpg", "cell[0].image=x.jpg", "dots...jpg",
                        "holiday photo 01.jpg", longest, "SAME.JPG", "Same.jpg", "same.jpg",
                        "[1].JPG", "\xC4\xE5\xED\xFC.jpg", "\xFF\xFE broken utf-8 \x80.jpg"}));
}

TEST_F(HostileFolderTest, PassesOverWhatIsNotAVisiblePhotoFile) {
  Photo("photo.jpg");
  Photo(".hidden.jpg");
  Photo("line\nbreak.jpg");
  Photo("photo.jpeg");
  Photo("photo.jpg.part");
  Link("link to photo.jpg", "photo.jpg");
  Link("loop.jpg", "loop.jpg");
  Link("ring a.jpg", "ring b.jpg");
  Link("ring b.jpg", "ring a.jpg");
  Link("dangling.jpg", "gone.jpg");
  Link("link to folder.jpg", "folder.jpg");
  ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0644), 0);
  Link("link to fifo.jpg", "fifo.jpg");
  EXPECT_EQ(List(), (std::vector<std::string>{"link to photo.jpg", "photo.jpg"}));
}

// A FIFO that takes a photo's name after the listing: opening it for reading must not
// wait for a writer, which would hang the run for good.
TEST_F(HostileFolderTest, FifoUnderAListedNameNeverBlocks) {
  Photo("x.jpg");
  const auto folder = system->OpenFolder(dir.path().string());
  ASSERT_EQ(folder->ListPhotos(), std::vector<std::string>{"x.jpg"});
  ASSERT_EQ(::unlink((dir / "x.jpg").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "x.jpg").c_str(), 0644), 0);
  const auto result = testing::RunInChild(
      [&](std::string& report) {
        try {
          folder->ReadPictureSize("x.jpg");
          report = "read a size";
          return 1;
        } catch (const PictureError& error) {
          report = error.what();
          return 0;
        }
      },
      std::chrono::seconds(10));
  EXPECT_FALSE(result.timedOut) << "reading a FIFO blocked";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.report, "Cannot open file x.jpg");
}

TEST_F(HostileFolderTest, LinkLoopUnderAListedNameIsAnError) {
  Photo("x.jpg");
  const auto folder = system->OpenFolder(dir.path().string());
  ASSERT_EQ(folder->ListPhotos(), std::vector<std::string>{"x.jpg"});
  ASSERT_EQ(::unlink((dir / "x.jpg").c_str()), 0);
  Link("x.jpg", "x.jpg");
  try {
    folder->ReadPictureSize("x.jpg");
    FAIL() << "no error";
  } catch (const PictureError& error) {
    EXPECT_STREQ(error.what(), "Cannot open file x.jpg");
  }
}

}  // namespace
}  // namespace merovane
