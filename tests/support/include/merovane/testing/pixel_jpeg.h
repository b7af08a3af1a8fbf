#pragma once

#include <cstdint>
#include <vector>

namespace merovane::testing {

// Pixels of 8-bit samples: grey (1 per pixel) or R, G, B (3 per pixel), rows one after another.
struct Pixels {
  int width = 0;
  int height = 0;
  int components = 1;
  std::vector<std::uint8_t> samples;
  std::uint8_t At(int x, int y, int component = 0) const {
    return samples[(static_cast<std::size_t>(y) * width + x) * components + component];
  }
};

// A JPEG holding these pixels; with an Exif block carrying tag 274 where `orientation` is 1 to 8.
std::vector<unsigned char> EncodeJpeg(const Pixels& pixels, int quality = 95, int orientation = 0);

// A JPEG of these Y'CbCr samples (3 per pixel) as they are, with no conversion from RGB: so
// that a test can store colours outside the RGB cube, as noise and rounding leave some.
std::vector<unsigned char> EncodeYCbCrJpeg(const Pixels& samples, int quality = 100);

// What libjpeg decodes from a JPEG at full size, in the JPEG's own components.
Pixels DecodeJpeg(const std::vector<unsigned char>& jpeg);

}  // namespace merovane::testing
