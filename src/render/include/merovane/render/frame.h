#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace merovane {

// The video being drawn: its size in pixels and frames per second.
struct VideoFormat {
  int width = 1440;
  int height = 1080;
  int fps = 30;
};

enum class PixelLayout {
  // BT.709 limited range: planes Y, Cb, Cr, the chroma planes at half the width and height
  // (rounded up), chroma sited as H.264 expects by default (left, between the rows).
  Yuv420,
  // sRGB: one plane of R, G, B bytes, for a window to show.
  Rgb24,
  // sRGB: one plane of B, G, R bytes, each row beginning on a four-byte boundary, as a
  // Windows bitmap's rows do, so that GDI paints it as it is.
  Bgr24,
};

// One picture of 8-bit samples.
struct Frame {
  struct Plane {
    std::vector<std::uint8_t> bytes;
    int width = 0;   // samples per row (Rgb24, Bgr24: pixels, each three bytes)
    int height = 0;  // rows
    int stride = 0;  // bytes from one row to the next
  };

  PixelLayout layout = PixelLayout::Yuv420;
  int width = 0;
  int height = 0;
  std::array<Plane, 3> planes;  // Rgb24 and Bgr24 use planes[0] alone
};

// Gives `frame` the planes of `layout` at this size; what they hold is left undefined.
void ShapeFrame(Frame& frame, PixelLayout layout, int width, int height);

}  // namespace merovane
