#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "merovane/platform/errors.h"
#include "merovane/platform/read_ahead.h"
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

// The host's folder with every header read through the pool of threads, as a cold disk
// gets them; reads finish out of order.
class ThreadedFolder final : public ForwardingFolder {
 public:
  using ForwardingFolder::ForwardingFolder;

  void ReadPictureSizes(const std::vector<std::string>& names, const UseSize& use) override {
    ReadSizesAhead(
        names, 0, 4, 8,
        [this](JpegHeaderReader&, const std::string& name) {
          PictureSize size;
          {
            const std::lock_guard lock(mutex_);  // the real folder has one reader
            size = real().ReadPictureSize(name);
          }
          if (name.back() == 'G') std::this_thread::sleep_for(std::chrono::microseconds(500));
          return size;
        },
        use);
  }

 private:
  std::mutex mutex_;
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
  // The host's folders, but every header read one at a time, as the interface's own loop does.
  WrappingFileSystem oneAtATime = WrapFolders<ForwardingFolder>(MakeSystemFileSystem());
  WrappingFileSystem threaded = WrapFolders<ThreadedFolder>(MakeSystemFileSystem());
};

TEST_P(ReadAheadShowTest, ShowIsTheSameAsReadingOneAtATime) {
  const std::string expected = Run(oneAtATime);
  ASSERT_EQ(expected.find("cells=150\r\n"), expected.find("cells="));
  EXPECT_EQ(Run(*system), expected);
  EXPECT_EQ(Run(threaded), expected);
}

TEST_P(ReadAheadShowTest, StopsAtTheSamePhotoWithTheSameErrorAndKeepsTheOldShow) {
  WriteFile(dir / "my.psh", std::string("old show"));
  WriteFile(dir / "img_1077.jpg", std::string("not a jpeg"));
  WriteFile(dir / "img_1120.jpg", std::string("nor this"));
  const std::string expected = Run(oneAtATime);
  EXPECT_EQ(expected.rfind("error: JPEG error #", 0), 0u) << expected;
  EXPECT_EQ(Run(*system), expected);
  EXPECT_EQ(Run(threaded), expected);
  EXPECT_EQ(ReadFile(dir / "my.psh"), "old show");
}

INSTANTIATE_TEST_SUITE_P(RandomZoom, ReadAheadShowTest, ::testing::Bool());

}  // namespace
}  // namespace merovane
