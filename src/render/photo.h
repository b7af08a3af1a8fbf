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

struct PhotoRequest {
  std::string path;
  std::string name;  // as the show names it
  std::size_t slide = 0;
  Box frame;
  double largestZoom = 1;
};

// Throws RenderError naming the photo and its slide.
DecodedPhoto DecodePhoto(const PhotoRequest& request);

// Exif tag 274 from an APP1 segment's payload ("Exif\0\0" and a TIFF block): 1 to 8, or 1
// where the segment holds none.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

}  // namespace merovane::render_detail
