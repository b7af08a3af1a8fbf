#include "exif_orientation.h"

#include <algorithm>
#include <cstddef>

namespace merovane::render_detail {
namespace {

// `count` bytes at `at`, which the caller has checked lie inside `bytes`.
std::uint32_t ReadUnsigned(std::span<const std::uint8_t> bytes, std::size_t at, int count,
                           bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const int shift = bigEndian ? 8 * (count - 1 - i) : 8 * i;
    value |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]) << shift;
  }
  return value;
}

}  // namespace

std::optional<int> ExifOrientation(std::span<const std::uint8_t> payload) {
  static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (payload.size() < 6 || !std::equal(kExif, kExif + 6, payload.begin())) return std::nullopt;
  const std::span<const std::uint8_t> tiff = payload.subspan(6);
  constexpr int kNone = 1;
  if (tiff.size() < 8) return kNone;  // byte order, 42 and the directory's offset
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    big = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    big = true;
  } else {
    return kNone;
  }
  const std::uint32_t directory = ReadUnsigned(tiff, 4, 4, big);
  if (directory > tiff.size() || tiff.size() - directory < 2) return kNone;
  const std::uint32_t entries = ReadUnsigned(tiff, directory, 2, big);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = directory + 2 + 12 * static_cast<std::size_t>(i);
    if (at + 12 > tiff.size()) return kNone;  // cut short before the tag
    if (ReadUnsigned(tiff, at, 2, big) != 274) continue;
    if (ReadUnsigned(tiff, at + 2, 2, big) != 3) return kNone;  // a SHORT, as Exif defines it
    // A SHORT stands in the first two bytes of the entry's value field.
    const std::uint32_t value = ReadUnsigned(tiff, at + 8, 2, big);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : kNone;
  }
  return kNone;
}

}  // namespace merovane::render_detail
