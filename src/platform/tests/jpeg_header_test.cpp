#include "merovane/platform/jpeg_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "merovane/platform/errors.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::JpegKind;
using testing::JpegOptions;
using testing::MakeJpeg;

// Serves a file held in memory and counts what was asked of it.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  std::size_t bytesRead = 0;
  int reads = 0;

  ReadAtFunction Reader() {
    return [this](std::uint64_t offset, unsigned char* buffer, std::size_t size) -> std::size_t {
      ++reads;
      if (offset >= bytes.size()) return 0;
      const std::size_t count = std::min<std::size_t>(size, bytes.size() - offset);
      std::memcpy(buffer, bytes.data() + offset, count);
      bytesRead += count;
      return count;
    };
  }
};

std::string JpegErrorText(int code) {
  return "JPEG error #" + std::to_string(code);
}

struct SizeCase {
  JpegOptions options;
  std::size_t maxBytesRead;
};

class ReadsSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ReadsSizeTest, ReportsTheFrameSizeReadingLittle) {
  MemoryFile file{MakeJpeg(GetParam().options)};
  JpegHeaderReader reader;
  const PictureSize size = reader.Read(file.Reader());
  EXPECT_EQ(size.width, GetParam().options.width);
  EXPECT_EQ(size.height, GetParam().options.height);
  EXPECT_LE(file.bytesRead, GetParam().maxBytesRead);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadsSizeTest,
    ::testing::Values(SizeCase{{640, 480, JpegKind::kBaseline, 0}, 8192},
                      SizeCase{{6000, 4000, JpegKind::kProgressive, 0}, 8192},
                      SizeCase{{4032, 3024, JpegKind::kArithmetic, 0}, 8192},
                      // libjpeg's own limit is 65500 pixels a side
                      SizeCase{{1, 65500, JpegKind::kCmyk, 0}, 8192},
                      SizeCase{{65500, 1, JpegKind::kGray, 0}, 8192},
                      // An Exif block is jumped over: two chunks, however large the block.
                      SizeCase{{4000, 3000, JpegKind::kBaseline, 60000}, 2 * 8192},
                      SizeCase{{4000, 3000, JpegKind::kBaseline, 3 * 1024 * 1024}, 50 * 8192}));

TEST(JpegHeaderReaderTest, OneReaderServesManyFiles) {
  JpegHeaderReader reader;
  for (std::uint16_t side : {100, 200, 300}) {
    MemoryFile file{MakeJpeg(JpegOptions{side, static_cast<std::uint16_t>(side + 1)})};
    const PictureSize size = reader.Read(file.Reader());
    EXPECT_EQ(size.width, side);
    EXPECT_EQ(size.height, side + 1);
    MemoryFile bad{{'n', 'o', 'p', 'e'}};
    EXPECT_THROW(reader.Read(bad.Reader()), PictureError);
  }
}

TEST(JpegHeaderReaderTest, EmptyFileIsZeroByZero) {
  MemoryFile file;
  JpegHeaderReader reader;
  const PictureSize size = reader.Read(file.Reader());
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

struct BadCase {
  const char* what;
  std::vector<unsigned char> bytes;
  int code;
};

std::vector<unsigned char> CutBeforeFrame() {
  auto jpeg = MakeJpeg();
  jpeg.resize(testing::FrameMarkerOffset(jpeg));
  return jpeg;
}

std::vector<unsigned char> WithZeroWidth() {
  auto jpeg = MakeJpeg();
  const std::size_t frame = testing::FrameMarkerOffset(jpeg);
  jpeg[frame + 7] = 0;
  jpeg[frame + 8] = 0;
  return jpeg;
}

class BadJpegTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadJpegTest, RaisesLibjpegsMessageNumber) {
  MemoryFile file{GetParam().bytes};
  JpegHeaderReader reader;
  try {
    reader.Read(file.Reader());
    FAIL() << "no error for " << GetParam().what;
  } catch (const PictureError& error) {
    EXPECT_EQ(error.what(), JpegErrorText(GetParam().code)) << GetParam().what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadJpegTest,
    ::testing::Values(BadCase{"text", {'h', 'e', 'l', 'l', 'o', '\n'}, JERR_NO_SOI},
                      BadCase{"one byte", {0xFF}, JERR_NO_SOI},
                      BadCase{"cut before the frame", CutBeforeFrame(), JERR_NO_IMAGE},
                      BadCase{"zero width", WithZeroWidth(), JERR_EMPTY_IMAGE},
                      BadCase{"wider than libjpeg takes", MakeJpeg(JpegOptions{65535, 10}),
                              JERR_IMAGE_TOO_BIG}));

TEST(JpegHeaderReaderTest, ReadFailureReachesTheCaller) {
  JpegHeaderReader reader;
  const ReadAtFunction failing = [](std::uint64_t, unsigned char*, std::size_t) -> std::size_t {
    throw PictureError("Cannot read file x.jpg");
  };
  try {
    reader.Read(failing);
    FAIL() << "no error";
  } catch (const PictureError& error) {
    EXPECT_STREQ(error.what(), "Cannot read file x.jpg");
  }
  // The reader is still usable afterwards.
  MemoryFile file{MakeJpeg(JpegOptions{320, 240})};
  EXPECT_EQ(reader.Read(file.Reader()).width, 320);
}

}  // namespace
}  // namespace merovane
