#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace merovane::render_detail {

// The orientation an APP1 segment's payload (the bytes after its length field) gives: Exif
// tag 274, 1 to 8, from an "Exif\0\0" header and a TIFF block in either byte order. Empty
// where the segment is not Exif (XMP, say), so that the next one is looked at; 1 where it is
// Exif but gives no orientation that reads (no such tag, another type, a value out of range,
// a directory cut short or placed past the end). Reads nothing outside `payload`.
std::optional<int> ExifOrientation(std::span<const std::uint8_t> payload);

}  // namespace merovane::render_detail
