#pragma once

#include "merovane/render/frame.h"
#include "merovane/show/motion_presets.h"

namespace merovane {

// A rectangle in video pixels; pixel (x, y) covers [x, x+1) x [y, y+1).
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Box&) const = default;
};

// The show's frame: the largest 4:3 rectangle centred in the video.
Box ShowFrame(const VideoFormat& format);

// Zoom (1 = fitted) and the centre's offset in fractions of the frame's width and height.
struct Placement {
  double zoom = 1;
  double offsetX = 0;
  double offsetY = 0;
  bool operator==(const Placement&) const = default;
};

// A slide's motion `progress` of the way (0 to 1) from its start to its end, linearly.
Placement PlacementAt(const MotionPreset& motion, double progress);

// Where an upright photo of width x height pixels is drawn: fitted inside the frame keeping
// its aspect, scaled by the zoom, its centre moved by the offsets.
Box PhotoBox(const Box& frame, int width, int height, const Placement& placement);

// Exif orientations 5 to 8 turn the photo a quarter, so its width and height swap.
constexpr bool OrientationSwapsAxes(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// libjpeg's scale, in eighths, that decodes an upright photo of width x height at least twice
// as large as it is ever drawn in `frame` at `largestZoom`: the smallest of 1 to 8 that does.
int DecodeEighths(const Box& frame, int width, int height, double largestZoom);

}  // namespace merovane
