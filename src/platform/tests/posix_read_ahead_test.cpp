#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::JpegOptions;
using testing::MakeJpeg;
using testing::TempDir;
using testing::WriteFile;

// The folder reads ahead for long lists; the answers must be those of one at a time.
TEST(PosixReadPictureSizesTest, SameSizesAndFirstErrorAsOneAtATime) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "img_" + std::to_string(100 + i) + ".jpg";
    const auto side = static_cast<std::uint16_t>(100 + i);
    WriteFile(dir / name, MakeJpeg(JpegOptions{side, static_cast<std::uint16_t>(side + 7),
                                               testing::JpegKind::kBaseline,
                                               static_cast<std::size_t>(i % 3) * 30000}));
    names.push_back(name);
  }
  WriteFile(dir / "empty.jpg", std::string());
  names.insert(names.begin() + 20, "empty.jpg");
  auto files = MakeSystemFileSystem();
  auto folder = files->OpenFolder(dir.path());

  std::vector<std::pair<std::int32_t, std::int32_t>> oneAtATime, ahead;
  for (const auto& name : names) {
    const PictureSize size = folder->ReadPictureSize(name);
    oneAtATime.emplace_back(size.width, size.height);
  }
  folder->ReadPictureSizes(names, [&](std::size_t index, const PictureSize& size) {
    EXPECT_EQ(index, ahead.size());
    ahead.emplace_back(size.width, size.height);
  });
  EXPECT_EQ(ahead, oneAtATime);
  EXPECT_EQ(ahead[20], std::make_pair(0, 0));  // an empty file is a picture of 0 x 0

  // A folder and a pipe under photo names, and a name that is gone: the first in order wins.
  std::filesystem::create_directory(dir.path() / "album.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  for (const auto& [bad, position] :
       {std::pair{"album.jpg", 30}, std::pair{"pipe.jpg", 31}, std::pair{"gone.jpg", 32}}) {
    auto withBad = names;
    withBad.insert(withBad.begin() + position, bad);
    withBad.insert(withBad.begin() + 45, "gone.jpg");
    std::size_t used = 0;
    try {
      folder->ReadPictureSizes(withBad, [&](std::size_t, const PictureSize&) { ++used; });
      FAIL() << "no error for " << bad;
    } catch (const PictureError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Cannot open file ") + bad);
    }
    EXPECT_EQ(used, static_cast<std::size_t>(position));
  }
}

}  // namespace
}  // namespace merovane
