/*
 * Checks JpegHeaderReader, which takes a read-at callback and returns a photo's frame size or
 * throws PictureError. MemoryFile serves the test bytes and counts how much the reader pulls, so
 * the size tests also bound its reads. Broken files must fail with libjpeg's message number in the
 * text "JPEG error #N". Other tests compare that number with libjpeg's own verdict on the whole
 * file, except for 12-bit frames, which the reader accepts.
 */
#include "merovane/platform/jpeg_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>

#include "merovane/platform/errors.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/libjpeg_reading.h"

namespace merovane {
namespace {

using testing::JpegKind;
using testing::JpegOptions;
using testing::MakeJpeg;

// Serves a file held in memory and counts what was asked of it.
struct MemoryFile {
  // The whole file; reads past its end return 0 bytes.
  std::vector<unsigned char> bytes;
  // Total bytes handed out, which the size tests bound.
  std::size_t bytesRead = 0;
  int reads = 0;

  ReadAtFunction Reader() {
    // The callback keeps a pointer to this MemoryFile, so the file must outlive every call through
    // it.
    return [this](std::uint64_t offset, unsigned char* buffer, std::size_t size) -> std::size_t {
      ++reads;
      if (offset >= bytes.size()) return 0;
      // A read that runs past the end is cut short: 10 bytes asked at offset 95 of a 100-byte file
      // gives 5.
      const std::size_t count = std::min<std::size_t>(size, bytes.size() - offset);
      std::memcpy(buffer, bytes.data() + offset, count);
      bytesRead += count;
      return count;
    };
  }
};

// The text a PictureError carries for a libjpeg message code; ReadWithTheReader parses the number
// back out after the '#'.
std::string JpegErrorText(int code) {
  return "JPEG error #" + std::to_string(code);
}

struct SizeCase {
  JpegOptions options;
  // The most bytes the reader may pull to learn this file's size.
  std::size_t maxBytesRead;
};

class ReadsSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Width and height must match the frame, and the count of bytes read stays under the case's bound
// whatever the coding.
TEST_P(ReadsSizeTest, ReportsTheFrameSizeReadingLittle) {
  MemoryFile file{MakeJpeg(GetParam().options)};
  JpegHeaderReader reader;
  const PictureSize size = reader.Read(file.Reader());
  EXPECT_EQ(size.width, GetParam().options.width);
  EXPECT_EQ(size.height, GetParam().options.height);
  EXPECT_LE(file.bytesRead, GetParam().maxBytesRead);
}

// Plain photos allow one 8192-byte chunk; the Exif cases allow more because the block sits ahead
// of the frame.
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

// One reader serves a run of files, and a failed file in between leaves it able to read the next.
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

// An empty file gives 0 by 0 rather than an error, while a single 0xFF byte fails with
// JERR_NO_SOI.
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

// Cuts the file just before the frame marker, so the header ends without ever giving a size.
std::vector<unsigned char> CutBeforeFrame() {
  auto jpeg = MakeJpeg();
  jpeg.resize(testing::FrameMarkerOffset(jpeg));
  return jpeg;
}

// Bytes 7 and 8 after the frame marker hold the width, high byte first.
std::vector<unsigned char> WithZeroWidth() {
  auto jpeg = MakeJpeg();
  const std::size_t frame = testing::FrameMarkerOffset(jpeg);
  jpeg[frame + 7] = 0;
  jpeg[frame + 8] = 0;
  return jpeg;
}

class BadJpegTest : public ::testing::TestWithParam<BadCase> {};

// Any PictureError must read exactly "JPEG error #N" with libjpeg's code; no error at all fails
// the case.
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

// What libjpeg itself makes of the whole file: 0 and the size, or its message number.
struct LibjpegVerdict {
  // 0 when libjpeg read the file, otherwise its message number.
  int code = 0;
  PictureSize size;
};

LibjpegVerdict ReadWholeFile(const std::vector<unsigned char>& bytes) {
  const testing::LibjpegReading whole = testing::ReadWithLibjpeg(bytes.data(), bytes.size());
  if (whole.code != 0) return {whole.code, {}};
  return {0, {whole.width, whole.height}};
}

LibjpegVerdict ReadWithTheReader(const std::vector<unsigned char>& bytes) {
  MemoryFile file{bytes};
  JpegHeaderReader reader;
  try {
    return {0, reader.Read(file.Reader())};
  } catch (const PictureError& error) {
    const std::string text = error.what();
    // The number follows the '#' in "JPEG error #N".
    return {std::stoi(text.substr(text.find('#') + 1)), {}};
  }
}

// Byte 1 after the frame start is the SOF type and byte 4 the sample precision; the rest of the
// 640 by 480 file is kept.
std::vector<unsigned char> WithFrame(JpegKind kind, unsigned char marker, int precision) {
  auto jpeg = MakeJpeg(JpegOptions{640, 480, kind});
  const std::size_t frame = testing::FrameMarkerOffset(jpeg);
  jpeg[frame + 1] = marker;
  jpeg[frame + 4] = static_cast<unsigned char>(precision);
  return jpeg;
}

struct PrecisionCase {
  // Distinguishes the frame types whose scans use the same coding.
  JpegKind kind;  // the scans' coding, to match the marker
  unsigned char marker;
  int precision;
};

// SOF types are counted from 0xC0, so 0xC9 prints as "SOF9".
void PrintTo(const PrecisionCase& c, std::ostream* out) {
  *out << "SOF" << (c.marker - 0xC0) << " of precision " << c.precision;
}

class FramePrecisionTest : public ::testing::TestWithParam<PrecisionCase> {};

// 12 bits is the one precision read where this libjpeg stops: a libjpeg built for 12 bits
// reads those photos. Every other precision gets libjpeg's own verdict on the whole file.
TEST_P(FramePrecisionTest, AgreesWithLibjpegButFor12Bits) {
  const auto jpeg = WithFrame(GetParam().kind, GetParam().marker, GetParam().precision);
  const LibjpegVerdict libjpeg = ReadWholeFile(jpeg);
  const LibjpegVerdict ours = ReadWithTheReader(jpeg);
  // libjpeg refuses a 12-bit frame with JERR_BAD_PRECISION, yet the reader still reports its size.
  if (GetParam().precision == 12) {
    EXPECT_EQ(libjpeg.code, JERR_BAD_PRECISION);
    EXPECT_EQ(ours.code, 0);
    EXPECT_EQ(ours.size.width, 640);
    EXPECT_EQ(ours.size.height, 480);
    return;
  }
  // Every precision but 8 must be refused by libjpeg too; at 8 either verdict is allowed, as long
  // as both sides agree.
  if (GetParam().precision != 8) {
    EXPECT_NE(libjpeg.code, 0) << "libjpeg read it";
  }
  EXPECT_EQ(ours.code, libjpeg.code);
  EXPECT_EQ(ours.size.width, libjpeg.size.width);
  EXPECT_EQ(ours.size.height, libjpeg.size.height);
}

std::vector<PrecisionCase> PrecisionCases() {
  std::vector<PrecisionCase> cases;
  // Five frame types times ten precisions make 50 cases.
  const PrecisionCase frames[] = {{JpegKind::kBaseline, 0xC0, 0},
                                  {JpegKind::kBaseline, 0xC1, 0},
                                  {JpegKind::kProgressive, 0xC2, 0},
                                  {JpegKind::kArithmetic, 0xC9, 0},
                                  {JpegKind::kArithmetic, 0xCA, 0}};
  for (PrecisionCase frame : frames) {
    for (int precision : {0, 1, 7, 8, 9, 11, 12, 13, 16, 255}) {
      frame.precision = precision;
      cases.push_back(frame);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, FramePrecisionTest, ::testing::ValuesIn(PrecisionCases()));

// The frame's first component sampled 0 times across, or a frame of 11 components.
std::vector<unsigned char> WithBadSampling(std::vector<unsigned char> jpeg) {
  // Byte 11 after the marker is the first component's sampling, horizontal in the high nibble:
  // 0x01 is 0 across, 1 down.
  jpeg[testing::FrameMarkerOffset(jpeg) + 11] = 0x01;
  return jpeg;
}

std::vector<unsigned char> WithElevenComponents(std::vector<unsigned char> jpeg) {
  const std::size_t frame = testing::FrameMarkerOffset(jpeg);
  // The segment length, high byte first, counts itself but not the marker.
  const std::size_t length = static_cast<std::size_t>(jpeg[frame + 2]) << 8 | jpeg[frame + 3];
  std::vector<unsigned char> header(jpeg.begin() + static_cast<std::ptrdiff_t>(frame),
                                    jpeg.begin() + static_cast<std::ptrdiff_t>(frame + 10));
  constexpr unsigned char kComponents = 11;
  // The length is 8 bytes for length, precision, size and count plus 3 a component: 8 + 33 = 41,
  // which goes in the low byte; the high byte is kept from the original.
  header[3] = static_cast<unsigned char>(8 + 3 * kComponents);
  header[9] = kComponents;
  // Each component takes its id, 1 by 1 sampling and quantisation table 0.
  for (unsigned char id = 1; id <= kComponents; ++id) header.insert(header.end(), {id, 0x11, 0});
  jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(frame),
             jpeg.begin() + static_cast<std::ptrdiff_t>(frame + 2 + length));
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(frame), header.begin(), header.end());
  return jpeg;
}

struct TwelveBitCase {
  const char* what;
  std::vector<unsigned char> eightBit;
};

void PrintTo(const TwelveBitCase& c, std::ostream* out) {
  *out << c.what;
}

class TwelveBitFrameTest : public ::testing::TestWithParam<TwelveBitCase> {};

// Past its precision a 12-bit frame gets the checks libjpeg makes of an 8-bit one.
TEST_P(TwelveBitFrameTest, FailsAsTheSame8BitFrameFails) {
  const LibjpegVerdict libjpeg = ReadWholeFile(GetParam().eightBit);
  // The 8-bit file must itself be refused, or there is no verdict for the 12-bit file to match.
  ASSERT_NE(libjpeg.code, 0) << "libjpeg read the 8-bit frame";
  auto twelveBit = GetParam().eightBit;
  // Only the precision byte changes, so any later check the 8-bit file fails is the one in
  // question.
  twelveBit[testing::FrameMarkerOffset(twelveBit) + 4] = 12;
  EXPECT_EQ(ReadWithTheReader(twelveBit).code, libjpeg.code);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TwelveBitFrameTest,
    ::testing::Values(TwelveBitCase{"bad sampling", WithBadSampling(MakeJpeg())},
                      TwelveBitCase{"eleven components", WithElevenComponents(MakeJpeg())}));

TEST(JpegHeaderReaderTest, ReadFailureReachesTheCaller) {
  JpegHeaderReader reader;
  // The callback's own error must reach the caller untouched, not turned into a JPEG error.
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
  // After the error a fresh file still reads.
  EXPECT_EQ(reader.Read(file.Reader()).width, 320);
}

}  // namespace
}  // namespace merovane
