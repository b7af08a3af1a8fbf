/*
 * Builds a seeded synthetic RGB photo of any size for the render tools, with smooth shading, fine
 * texture, a colour tint and per-sample noise.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "merovane/testing/pixel_jpeg.h"

namespace merovane::tools {

// A photo as a camera gives one: smooth shapes, texture and sensor-like noise, in colour.
inline testing::Pixels CameraLike(int width, int height, unsigned seed) {
  testing::Pixels p{width, height, 3, {}};
  p.samples.resize(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x * 1.0 / width, v = y * 1.0 / height;
      // Around 120, the two sine terms keep the value between 35 and 205 before the tint and
      // noise.
      const double base =
          120 + 60 * std::sin(7 * u + 3 * v) + 25 * std::sin(x * 0.21) * std::cos(y * 0.17);
      std::uint8_t* s = &p.samples[(static_cast<std::size_t>(y) * width + x) * 3];
      // Noise is drawn per channel in pixel order, so the loop order fixes which value each sample
      // gets.
      s[0] = static_cast<std::uint8_t>(std::clamp(base + 30 * u + noise(random), 0.0, 255.0));
      s[1] = static_cast<std::uint8_t>(std::clamp(base + noise(random), 0.0, 255.0));
      s[2] = static_cast<std::uint8_t>(std::clamp(base - 30 * v + noise(random), 0.0, 255.0));
    }
  }
  return p;
}

}  // namespace merovane::tools
