#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "merovane/render/geometry.h"

namespace merovane::render_detail {

// An allocator whose resize leaves new elements as they come, not zeroed: for buffers that are
// written whole before they are read, where a fill would be a pass over fresh memory for
// nothing.
template <class T>
struct Unfilled : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Unfilled<U>;
  };
  Unfilled() = default;
  template <class U>
  Unfilled(const Unfilled<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// 8-bit samples, rows one after another; a resize leaves the new ones unset.
struct Plane8 {
  std::vector<std::uint8_t, Unfilled<std::uint8_t>> bytes;
  int width = 0;
  int height = 0;
  const std::uint8_t* Row(int y) const {
    return bytes.data() + static_cast<std::size_t>(y) * width;
  }
};

// A photo turned upright and decoded at a reduced scale, in BT.709 limited-range Y'CbCr: luma
// at the decoded size, chroma averaged over 2 x 2 pixels. Resampling and fades are linear, so
// they give the same on these values as on the photo's sRGB values.
struct DecodedPhoto {
  int fullWidth = 0;  // upright, at the photo's full size: what the geometry is reckoned on
  int fullHeight = 0;
  Plane8 luma;
  Plane8 cb;
  Plane8 cr;
  std::string warning;  // libjpeg's first warning, empty when there was none
};

// What decoding one photo may cost at most, checked before libjpeg sets anything aside: far
// above any camera's photo (the largest make some 200 megapixels), while a few hundred bytes
// of JPEG may declare 65500 x 65500 pixels.
struct DecodeLimits {
  // Decoded, at the scale the slide needs (never above the photo's own size).
  std::uint64_t pixels = 250'000'000;
  // libjpeg's whole-picture buffer, which a progressive or multi-scan file needs at full size
  // whatever the scale (128 bytes per 8 x 8 block of each component), and the planes at the
  // decoded size (3 bytes per pixel). Also libjpeg's own limit.
  std::uint64_t bytes = 2'000'000'000;
};

struct PhotoRequest {
  std::string path;
  std::string name;  // as the show names it
  std::size_t slide = 0;
  Box frame;
  double largestZoom = 1;
  DecodeLimits limits;
};

// Throws RenderError naming the photo and its slide, also where memory runs out.
DecodedPhoto DecodePhoto(const PhotoRequest& request);

}  // namespace merovane::render_detail
