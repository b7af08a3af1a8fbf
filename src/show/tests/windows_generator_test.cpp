// The run's folder on Windows: the text before the path's last backslash, passed on as it
// is (a slash is no separator here), so a photo in a drive's root names the drive alone,
// whose current folder is meant.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "merovane/platform/clock.h"
#include "merovane/platform/errors.h"
#include "merovane/show/generator.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

namespace fs = std::filesystem;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::SplitCrLfLines;
using testing::TempDir;
using testing::WriteFile;

struct FolderCase {
  const char* path;
  const char* folder;
};

class WindowsFolderOfPathTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(WindowsFolderOfPathTest, TakesEverythingBeforeTheLastBackslash) {
  EXPECT_EQ(FolderOfPath(GetParam().path), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsFolderOfPathTest,
    ::testing::Values(FolderCase{"D:\\Trip\\img_01.jpg", "D:\\Trip"},
                      FolderCase{"C:\\photo.jpg", "C:"}, FolderCase{"photo.jpg", ""},
                      FolderCase{"\\photo.jpg", "\\"},
                      FolderCase{"\\\\server\\share\\a.jpg", "\\\\server\\share"},
                      FolderCase{"D:\\Trip\\day 1/a.jpg", "D:\\Trip"}));

// The working folder moved into the test's folder, and back afterwards.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(saved_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path saved_;
};

class WindowsGenerateShowTest : public ::testing::Test {
 protected:
  std::int32_t Run(const std::string& path) {
    ShowServices services{*files, clock, random};
    return GenerateShow(path, ShowSettings{}, services);
  }

  TempDir dir;
  std::unique_ptr<FileSystem> files = MakeSystemFileSystem();
  FixedClock clock{1000};
  MersenneRandom random;
};

TEST_F(WindowsGenerateShowTest, PhotoInADriveRootWorksInThatDrivesCurrentFolder) {
  WriteFile(dir / "a.jpg", MakeJpeg());
  WriteFile(dir / "b.jpg", MakeJpeg());
  const std::string drive = dir.path().root_name().string();  // "C:"
  const CurrentFolder inside(dir.path());
  EXPECT_EQ(Run(drive + "\\a.jpg"), 2);
  const auto lines = SplitCrLfLines(ReadFile(dir / "my.psh"));
  ASSERT_EQ(lines.size(), 47u + 2u * 34u);
  EXPECT_EQ(lines[48], "cell[0].image=a.jpg");
}

TEST_F(WindowsGenerateShowTest, PathWithoutBackslashWorksInTheCurrentFolder) {
  WriteFile(dir / "a.jpg", MakeJpeg());
  const CurrentFolder inside(dir.path());
  EXPECT_EQ(Run("a.jpg"), 1);
  EXPECT_EQ(SplitCrLfLines(ReadFile(dir / "my.psh")).size(), 47u + 34u);
}

TEST_F(WindowsGenerateShowTest, MissingFolderIsNamedAndNothingIsWritten) {
  const std::string folder = dir / "gone";
  try {
    Run(folder + "\\a.jpg");
    FAIL() << "no error";
  } catch (const FolderError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open folder \"" + folder + "\": File not found");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace merovane
