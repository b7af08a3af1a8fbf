#include <optional>
#include <string>

#include "checks.h"
#include "exif_orientation.h"

namespace merovane::fuzzing {
namespace {

std::uint32_t Read(const std::uint8_t* at, int bytes, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::uint32_t byte = at[bigEndian ? i : bytes - 1 - i];
    value = value << 8 | byte;
  }
  return value;
}

}  // namespace

// Exif's own rules for the orientation, written out a second way: "Exif\0\0", then a TIFF
// header ("II" or "MM", two bytes, the first IFD's offset), then that IFD: a count and
// 12-byte entries of tag, type, count and value.
int ModelExifOrientation(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || std::string(data, data + 6) != std::string("Exif\0\0", 6)) return 1;
  const std::uint8_t* tiff = data + 6;
  const std::size_t length = size - 6;
  if (length < 8) return 1;
  const std::string order(tiff, tiff + 2);
  if (order != "II" && order != "MM") return 1;
  const bool big = order == "MM";
  const std::uint64_t ifd = Read(tiff + 4, 4, big);
  if (ifd + 2 > length) return 1;
  const std::uint32_t count = Read(tiff + ifd, 2, big);
  for (std::uint64_t entry = ifd + 2; entry < ifd + 2 + 12ull * count && entry + 12 <= length;
       entry += 12) {
    if (Read(tiff + entry, 2, big) != 274) continue;
    const std::uint32_t value = Read(tiff + entry + 8, 2, big);
    return Read(tiff + entry + 2, 2, big) == 3 && value >= 1 && value <= 8 ? static_cast<int>(value)
                                                                           : 1;
  }
  return 1;
}

void CheckExif(const std::uint8_t* data, std::size_t size) {
  const std::optional<int> read = render_detail::ExifOrientation({data, size});
  const bool exif = size >= 6 && std::string(data, data + 6) == std::string("Exif\0\0", 6);
  if (!exif) {
    if (read)
      throw CheckFailure("a segment that is not Exif gave orientation " + std::to_string(*read));
    return;
  }
  const int expected = ModelExifOrientation(data, size);
  if (read != expected)
    throw CheckFailure("orientation " + (read ? std::to_string(*read) : std::string("none")) +
                       ", Exif's rules give " + std::to_string(expected));
}

}  // namespace merovane::fuzzing
