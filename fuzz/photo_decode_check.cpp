#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "checks.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/libjpeg_reading.h"
#include "photo.h"

namespace merovane::fuzzing {
namespace {

void Expect(bool condition, const std::string& what) {
  if (!condition) throw CheckFailure(what);
}

// Frames the renderer asks for, from a tiny video's to a large one's.
constexpr Box kFrames[] = {{0, 0, 16, 12}, {0, 0, 160, 120}, {0, 0, 640, 480}, {0, 0, 1440, 1080}};
// Zooms as the renderer makes them of a show's motion values (32-bit counts of 0.01 %), the
// extremes included.
constexpr double kZooms[] = {1, 1.1, 2, 0.5, 0, -3, 30, 214748.3647, -214748.3648, 0.0001};

// The orientation a photo's first Exif segment gives (1 where it has none), where its segments
// before the first scan follow one another cleanly: empty otherwise.
std::optional<int> CleanOrientation(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  for (std::size_t at = 2; at + 4 <= size;) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xDA) return 1;  // the first scan, with no APP1 before it
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xFF || marker == 0x00 ||
        (marker >= 0xD0 && marker <= 0xD7))
      return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
    if (length < 2 || at + 2 + length > size) return std::nullopt;
    if (marker == 0xE1) {
      const std::uint8_t* payload = data + at + 4;
      const std::size_t payloadSize = length - 2;
      if (payloadSize >= 6 && std::string(payload, payload + 6) == std::string("Exif\0\0", 6))
        return ModelExifOrientation(payload, payloadSize);
    }
    at += 2 + length;
  }
  return std::nullopt;
}

void CheckPlane(const render_detail::Plane8& plane, int width, int height, const char* which) {
  Expect(plane.width == width && plane.height == height,
         std::string(which) + " of " + std::to_string(plane.width) + " x " +
             std::to_string(plane.height) + " where " + std::to_string(width) + " x " +
             std::to_string(height) + " belongs");
  Expect(plane.bytes.size() == static_cast<std::size_t>(width) * height,
         std::string(which) + " holds " + std::to_string(plane.bytes.size()) + " bytes");
}

}  // namespace

void CheckPhotoDecode(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // One file for the whole run, in a folder of the run's own.
  static const testing::TempDir folder;
  const std::string path = folder / "photo.jpg";
  testing::WriteFile(path, std::vector<unsigned char>(data + 2, data + size));

  render_detail::PhotoRequest request;
  request.path = path;
  request.name = "photo.jpg";
  request.slide = data[0] >> 4;
  request.frame = kFrames[data[0] % std::size(kFrames)];
  request.largestZoom = kZooms[data[1] % std::size(kZooms)];
  // Well below the fuzzer's limits (256 MB in one allocation, 1 GB in all), so that a photo
  // the budget lets through never trips them.
  request.limits.pixels = 4'000'000;
  request.limits.bytes = 64'000'000;

  render_detail::DecodedPhoto photo;
  try {
    photo = render_detail::DecodePhoto(request);
  } catch (const RenderError& error) {
    const std::string text = error.what();
    Expect(
        text.find("photo.jpg of slide " + std::to_string(request.slide + 1)) != std::string::npos,
        "an error naming no photo and slide: " + text);
    return;
  }
  const testing::LibjpegReading header = testing::ReadWithLibjpeg(data + 2, size - 2);
  Expect(header.code == 0, "decoded a photo whose header libjpeg refuses");
  const bool turned = photo.fullWidth == header.height && photo.fullHeight == header.width;
  Expect((photo.fullWidth == header.width && photo.fullHeight == header.height) || turned,
         "a full size of " + std::to_string(photo.fullWidth) + " x " +
             std::to_string(photo.fullHeight) + " for a photo of " + std::to_string(header.width) +
             " x " + std::to_string(header.height));
  if (const auto orientation = CleanOrientation(data + 2, size - 2)) {
    const bool swaps = *orientation >= 5;
    Expect(photo.fullWidth == (swaps ? header.height : header.width) &&
               photo.fullHeight == (swaps ? header.width : header.height),
           "orientation " + std::to_string(*orientation) + " drawn " +
               std::to_string(photo.fullWidth) + " x " + std::to_string(photo.fullHeight) +
               " of a photo stored " + std::to_string(header.width) + " x " +
               std::to_string(header.height));
  }
  const int width = photo.luma.width, height = photo.luma.height;
  Expect(width >= 1 && height >= 1 && width <= photo.fullWidth && height <= photo.fullHeight,
         "decoded at " + std::to_string(width) + " x " + std::to_string(height) + " of " +
             std::to_string(photo.fullWidth) + " x " + std::to_string(photo.fullHeight));
  CheckPlane(photo.luma, width, height, "the luma");
  CheckPlane(photo.cb, (width + 1) / 2, (height + 1) / 2, "Cb");
  CheckPlane(photo.cr, (width + 1) / 2, (height + 1) / 2, "Cr");
  // Upright or turned, the decoded shape follows the photo's, give or take the rounding of
  // a reduced scale.
  const double shape = static_cast<double>(photo.fullWidth) / photo.fullHeight;
  const double decodedShape = static_cast<double>(width) / height;
  const double slack = 1.0 / std::min(width, height) + 0.02;
  Expect(
      std::abs(std::log(decodedShape / shape)) <= 2 * slack + 0.05 || std::min(width, height) <= 2,
      "decoded " + std::to_string(width) + " x " + std::to_string(height) + " of " +
          std::to_string(photo.fullWidth) + " x " + std::to_string(photo.fullHeight));
  Expect(photo.warning.empty() || photo.warning.find("photo.jpg of slide") != std::string::npos,
         "a warning naming no photo: " + photo.warning);
}

}  // namespace merovane::fuzzing
