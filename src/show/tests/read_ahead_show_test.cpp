#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "merovane/platform/errors.h"
#include "merovane/show/generator.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/forwarding_folder.h"

namespace merovane {
namespace {

using testing::ForwardingFolder;
using testing::JpegOptions;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::TempDir;
using testing::WrapFolders;
using testing::WrappingFileSystem;
using testing::WriteFile;

// The host's folders, but those opened on any thread other than the one that made the file
// system fail every read, as when a reader's own folder runs out of open files: the run
// must then read every header on its own thread, one at a time.
class OneThreadFileSystem final : public FileSystem {
 public:
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    auto folder = real_->OpenFolder(path);
    if (std::this_thread::get_id() == owner_) return folder;
    return std::make_unique<FailingFolder>(std::move(folder));
  }
  bool IsFolder(const std::string& path) override { return real_->IsFolder(path); }

 private:
  class FailingFolder final : public ForwardingFolder {
   public:
    using ForwardingFolder::ForwardingFolder;
    PictureSize ReadPictureSize(const std::string&) override { throw IoError(4); }
  };
  std::unique_ptr<FileSystem> real_ = MakeSystemFileSystem();
  std::thread::id owner_ = std::this_thread::get_id();
};

// Upper-case names take a while, so that the readers finish out of order.
class UnevenFolder final : public ForwardingFolder {
 public:
  using ForwardingFolder::ForwardingFolder;
  PictureSize ReadPictureSize(const std::string& name) override {
    if (name.back() == 'G') std::this_thread::sleep_for(std::chrono::microseconds(500));
    return ForwardingFolder::ReadPictureSize(name);
  }
};

class ReadAheadShowTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    settings.randomZoom = GetParam();  // a second draw per photo, between the index draws
    const std::uint16_t sides[][2] = {{640, 480},  {1920, 1080}, {3000, 4000}, {800, 800},
                                      {2400, 800}, {1200, 1600}, {1440, 900}};
    for (int i = 0; i < 150; ++i) {
      const auto* side = sides[i % 7];
      WriteFile(dir / ("img_" + std::to_string(1000 + i) + (i % 9 ? ".jpg" : ".JPG")),
                MakeJpeg(JpegOptions{side[0], side[1], testing::JpegKind::kBaseline,
                                     static_cast<std::size_t>(i % 4) * 20000}));
    }
  }

  // The show a run writes, or the error it stops with.
  std::string Run(FileSystem& files) {
    FixedClock clock(7654321);
    MersenneRandom random;
    ShowServices services{files, clock, random};
    try {
      GenerateShow(dir / "img_1000.jpg", settings, services);
    } catch (const std::exception& error) {
      return std::string("error: ") + error.what();
    }
    return ReadFile(dir / "my.psh");
  }

  TempDir dir;
  ShowSettings settings;
  std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
  OneThreadFileSystem oneAtATime;
  WrappingFileSystem uneven = WrapFolders<UnevenFolder>(MakeSystemFileSystem());
};

TEST_P(ReadAheadShowTest, ShowIsTheSameAsReadingOneAtATime) {
  const std::string expected = Run(oneAtATime);
  ASSERT_EQ(expected.find("cells=150\r\n"), expected.find("cells="));
  EXPECT_EQ(Run(*system), expected);
  EXPECT_EQ(Run(uneven), expected);
}

TEST_P(ReadAheadShowTest, StopsAtTheSamePhotoWithTheSameErrorAndKeepsTheOldShow) {
  WriteFile(dir / "my.psh", std::string("old show"));
  WriteFile(dir / "img_1077.jpg", std::string("not a jpeg"));
  WriteFile(dir / "img_1120.jpg", std::string("nor this"));
  const std::string expected = Run(oneAtATime);
  EXPECT_EQ(expected.rfind("error: JPEG error #", 0), 0u) << expected;
  EXPECT_EQ(Run(*system), expected);
  EXPECT_EQ(Run(uneven), expected);
  EXPECT_EQ(ReadFile(dir / "my.psh"), "old show");
}

INSTANTIATE_TEST_SUITE_P(RandomZoom, ReadAheadShowTest, ::testing::Bool());

}  // namespace
}  // namespace merovane
