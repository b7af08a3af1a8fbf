// Photos a folder may hold that are not what their names promise, read through the
// system file system: each gives its size or its error text, reading only what it must.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include "merovane/platform/errors.h"
#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::FrameMarkerOffset;
using testing::JpegKind;
using testing::JpegOptions;
using testing::MakeJpeg;
using testing::TempDir;
using testing::WriteFile;

std::vector<unsigned char> Text(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<unsigned char> CutBeforeFrame(std::vector<unsigned char> jpeg) {
  jpeg.resize(FrameMarkerOffset(jpeg));
  return jpeg;
}

// A frame marker and sample precision other than what the encoder wrote.
std::vector<unsigned char> WithFrame(std::vector<unsigned char> jpeg, unsigned char marker,
                                     unsigned char precision) {
  const std::size_t frame = FrameMarkerOffset(jpeg);
  jpeg[frame + 1] = marker;
  jpeg[frame + 4] = precision;
  return jpeg;
}

// A second frame header, lossless, right after the first.
std::vector<unsigned char> WithSecondLosslessFrame(std::vector<unsigned char> jpeg) {
  const std::size_t frame = FrameMarkerOffset(jpeg);
  const std::size_t end =
      frame + 2 + (static_cast<std::size_t>(jpeg[frame + 2]) << 8 | jpeg[frame + 3]);
  std::vector<unsigned char> second(jpeg.begin() + static_cast<std::ptrdiff_t>(frame),
                                    jpeg.begin() + static_cast<std::ptrdiff_t>(end));
  second[1] = 0xC3;
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(end), second.begin(), second.end());
  return jpeg;
}

std::string JpegError(int code) {
  return "JPEG error #" + std::to_string(code);
}

struct BadPhoto {
  const char* label;
  std::vector<unsigned char> bytes;
  PictureSize size;     // when readable
  std::string message;  // when not
};

void PrintTo(const BadPhoto& photo, std::ostream* out) {
  *out << photo.label;
}

class BadPhotoTest : public ::testing::TestWithParam<BadPhoto> {
 protected:
  TempDir dir;
  std::unique_ptr<FileSystem> system = MakeSystemFileSystem();
};

TEST_P(BadPhotoTest, GivesItsSizeOrItsErrorText) {
  const BadPhoto& photo = GetParam();
  WriteFile(dir / "photo.jpg", photo.bytes);
  const auto folder = system->OpenFolder(dir.path().string());
  ASSERT_EQ(folder->ListPhotos(), std::vector<std::string>{"photo.jpg"});
  if (photo.message.empty()) {
    const PictureSize size = folder->ReadPictureSize("photo.jpg");
    EXPECT_EQ(size.width, photo.size.width);
    EXPECT_EQ(size.height, photo.size.height);
  } else {
    try {
      folder->ReadPictureSize("photo.jpg");
      FAIL() << "no error";
    } catch (const PictureError& error) {
      EXPECT_EQ(error.what(), photo.message);
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<BadPhoto>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(
    Photos, BadPhotoTest,
    ::testing::Values(
        // An empty file reads as 0 x 0; the presets then stop the run (see failed_run_test).
        BadPhoto{"ZeroBytes", {}, {0, 0}, ""},
        BadPhoto{"TextFile", Text("IMG_0001 was not copied\r\n"), {}, JpegError(JERR_NO_SOI)},
        BadPhoto{"CutBeforeTheFrameMarker",
                 CutBeforeFrame(MakeJpeg({640, 480, JpegKind::kBaseline, 3000})),
                 {},
                 JpegError(JERR_NO_IMAGE)},
        BadPhoto{"OnlyTheStartMarker", {0xFF, 0xD8}, {}, JpegError(JERR_NO_IMAGE)},
        BadPhoto{"ZeroWidth", MakeJpeg({0, 480}), {}, JpegError(JERR_EMPTY_IMAGE)},
        BadPhoto{"ZeroHeight", MakeJpeg({640, 0}), {}, JpegError(JERR_EMPTY_IMAGE)},
        BadPhoto{
            "WiderThanLibjpegTakes", MakeJpeg({65535, 480}), {}, JpegError(JERR_IMAGE_TOO_BIG)},
        BadPhoto{"Progressive", MakeJpeg({1920, 1080, JpegKind::kProgressive}), {1920, 1080}, ""},
        BadPhoto{
            "ArithmeticCoded", MakeJpeg({3000, 2000, JpegKind::kArithmetic}), {3000, 2000}, ""},
        BadPhoto{"Cmyk", MakeJpeg({800, 600, JpegKind::kCmyk}), {800, 600}, ""},
        BadPhoto{"Grey", MakeJpeg({1200, 1600, JpegKind::kGray}), {1200, 1600}, ""},
        BadPhoto{
            "TwelveBitExtended", WithFrame(MakeJpeg({4000, 3000}), 0xC1, 12), {4000, 3000}, ""},
        BadPhoto{"TwelveBitProgressive",
                 WithFrame(MakeJpeg({640, 480, JpegKind::kProgressive}), 0xC2, 12),
                 {640, 480},
                 ""},
        // No precision but 8 and 12 for a frame that is not lossless, as libjpeg has it.
        BadPhoto{"SixteenBitBaseline",
                 WithFrame(MakeJpeg({640, 480}), 0xC0, 16),
                 {},
                 JpegError(JERR_BAD_PRECISION)},
        BadPhoto{"NineBitArithmetic",
                 WithFrame(MakeJpeg({640, 480, JpegKind::kArithmetic}), 0xC9, 9),
                 {},
                 JpegError(JERR_BAD_PRECISION)},
        BadPhoto{
            "SixteenBitLossless", WithFrame(MakeJpeg({2000, 1000}), 0xC3, 16), {2000, 1000}, ""},
        BadPhoto{"SixteenBitLosslessArithmetic",
                 WithFrame(MakeJpeg({512, 256}), 0xCB, 16),
                 {512, 256},
                 ""},
        BadPhoto{"LosslessWithZeroHeight",
                 WithFrame(MakeJpeg({512, 0}), 0xC3, 16),
                 {},
                 JpegError(JERR_EMPTY_IMAGE)},
        BadPhoto{"LosslessCutInItsFrameHeader",
                 [] {
                   auto jpeg = WithFrame(MakeJpeg({512, 256}), 0xC3, 16);
                   jpeg.resize(FrameMarkerOffset(jpeg) + 6);
                   return jpeg;
                 }(),
                 {},
                 JpegError(JERR_SOF_UNSUPPORTED)},
        BadPhoto{"LosslessFrameAfterAnotherFrame",
                 WithSecondLosslessFrame(MakeJpeg({640, 480})),
                 {},
                 JpegError(JERR_SOF_UNSUPPORTED)},
        BadPhoto{"Hierarchical",
                 WithFrame(MakeJpeg({512, 256}), 0xC5, 8),
                 {},
                 JpegError(JERR_SOF_UNSUPPORTED)},
        BadPhoto{"ExifOf64K", MakeJpeg({640, 480, JpegKind::kBaseline, 65533}), {640, 480}, ""},
        BadPhoto{"ExifChainOf6MB",
                 MakeJpeg({4000, 3000, JpegKind::kBaseline, 6 << 20}),
                 {4000, 3000},
                 ""}),
    CaseName);

// A long chain of metadata before the frame costs a little per segment, not the file.
TEST(BadPhotoReadingTest, ExifChainIsJumpedOverNotRead) {
  const std::size_t chainBytes = 6 << 20;
  const auto jpeg = MakeJpeg({4000, 3000, JpegKind::kBaseline, chainBytes});
  const std::size_t segments = (chainBytes + 65532) / 65533;
  std::size_t bytesRead = 0;
  std::size_t peakHeapGrowth = 0;
  const std::size_t heapBefore = ::mallinfo2().uordblks;
  JpegHeaderReader reader;
  const PictureSize size =
      reader.Read([&](std::uint64_t offset, unsigned char* buffer, std::size_t wanted) {
        const std::size_t heapNow = ::mallinfo2().uordblks;
        if (heapNow > heapBefore) peakHeapGrowth = std::max(peakHeapGrowth, heapNow - heapBefore);
        if (offset >= jpeg.size()) return std::size_t{0};
        const std::size_t got = std::min(wanted, jpeg.size() - static_cast<std::size_t>(offset));
        std::copy_n(jpeg.begin() + static_cast<std::ptrdiff_t>(offset), got, buffer);
        bytesRead += got;
        return got;
      });
  EXPECT_EQ(size.width, 4000);
  EXPECT_EQ(size.height, 3000);
  EXPECT_LE(bytesRead, (segments + 2) * JpegHeaderReader::kChunkSize) << "of " << jpeg.size();
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer's allocator keeps no mallinfo
  EXPECT_LT(peakHeapGrowth, std::size_t{256} << 10);
#endif
}

// Listed, then deleted by the user before its turn: named in the error, nothing else read.
TEST(BadPhotoReadingTest, PhotoThatVanishesAfterTheListing) {
  TempDir dir;
  WriteFile(dir / "a.jpg", MakeJpeg({640, 480}));
  WriteFile(dir / "b.jpg", MakeJpeg({640, 480}));
  const auto folder = MakeSystemFileSystem()->OpenFolder(dir.path().string());
  ASSERT_EQ(folder->ListPhotos(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  ASSERT_EQ(::unlink((dir / "b.jpg").c_str()), 0);
  EXPECT_EQ(folder->ReadPictureSize("a.jpg").width, 640);
  try {
    folder->ReadPictureSize("b.jpg");
    FAIL() << "no error";
  } catch (const PictureError& error) {
    EXPECT_STREQ(error.what(), "Cannot open file b.jpg");
  }
}

}  // namespace
}  // namespace merovane
