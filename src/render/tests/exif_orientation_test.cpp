#include "exif_orientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace merovane::render_detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An APP1 payload: "Exif\0\0" and a TIFF block in either byte order whose first directory,
// at `directory` (8: right after the block's header), holds `entries` (tag, type, count and a
// SHORT value) and says it holds `declared` of them.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::uint16_t value;
};
Bytes Exif(bool bigEndian, const std::vector<Entry>& entries, std::uint32_t directory = 8,
           int declared = -1) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  put(42, 2);
  put(directory, 4);
  while (out.size() < 6 + directory) out.push_back(0);
  put(declared >= 0 ? static_cast<std::uint32_t>(declared)
                    : static_cast<std::uint32_t>(entries.size()),
      2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 2);  // a SHORT fills the first two of the value's four bytes
    put(0, 2);
  }
  put(0, 4);  // no next directory
  return out;
}

// The payload with its directory's offset (little-endian) made to say `offset`.
Bytes PointingAt(Bytes bytes, std::uint32_t offset) {
  for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

constexpr Entry kMake{271, 2, 4, 0};  // an ASCII tag before the orientation, as cameras write
Entry Orientation(std::uint16_t value, std::uint16_t type = 3) {
  return {274, type, 1, value};
}

struct ExifCase {
  const char* name;
  Bytes payload;
  std::optional<int> orientation;
};

class ExifOrientationTest : public ::testing::TestWithParam<ExifCase> {};

TEST_P(ExifOrientationTest, ReadsTheTagWithinThePayloadOnly) {
  const ExifCase& c = GetParam();
  // A copy of just the payload's size, so that a read past its end is one the sanitizers see.
  const std::vector<std::uint8_t> exact(c.payload.begin(), c.payload.end());
  EXPECT_EQ(ExifOrientation(exact), c.orientation);
}

const Bytes kTwoEntries = Exif(false, {kMake, Orientation(6)});

INSTANTIATE_TEST_SUITE_P(
    Cases, ExifOrientationTest,
    ::testing::Values(
        ExifCase{"LittleEndian", Exif(false, {Orientation(6)}), 6},
        ExifCase{"BigEndian", Exif(true, {Orientation(8)}), 8},
        ExifCase{"BigEndianAfterAnotherTag", Exif(true, {kMake, Orientation(3)}), 3},
        ExifCase{"DirectoryFurtherOn", Exif(false, {Orientation(5)}, 40), 5},
        ExifCase{"NoOrientationTag", Exif(true, {kMake}), 1},
        ExifCase{"OrientationNotAShort", Exif(false, {Orientation(6, 4)}), 1},
        ExifCase{"OrientationZero", Exif(false, {Orientation(0)}), 1},
        ExifCase{"OrientationNine", Exif(true, {Orientation(9)}), 1},
        // Cut short: the orientation's entry ends 1 byte past the payload's end.
        ExifCase{"DirectoryCutShort", Cut(kTwoEntries, 6 + 8 + 2 + 24 - 1), 1},
        ExifCase{"DirectoryCountingMoreThanItHolds",
                 Cut(Exif(false, {kMake}, 8, 0xFFFF), 6 + 8 + 2 + 12), 1},
        ExifCase{"DirectoryPastTheEnd", PointingAt(Exif(false, {Orientation(6)}), 0xFFFFFFF0), 1},
        ExifCase{"DirectoryJustPastTheEnd", PointingAt(Exif(false, {Orientation(6)}), 31), 1},
        ExifCase{"DirectoryAtTheLastByte", Cut(Exif(false, {}, 9), 6 + 10), 1},
        ExifCase{"TiffHeaderCutShort", Cut(kTwoEntries, 6 + 6), 1},
        ExifCase{"NoByteOrder", Text(std::string("Exif\0\0XX*\0\x08\0\0\0", 14)), 1},
        ExifCase{"HeaderAlone", Text(std::string("Exif\0\0", 6)), 1},
        ExifCase{"Xmp", Text(std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42)),
                 std::nullopt},
        ExifCase{"ExifHeaderCutShort", Text(std::string("Exif\0", 5)), std::nullopt},
        ExifCase{"Empty", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merovane::render_detail
