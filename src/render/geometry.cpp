#include "merovane/render/geometry.h"

#include <algorithm>

namespace merovane {

Box ShowFrame(const VideoFormat& format) {
  const double width = std::min<double>(format.width, format.height * 4.0 / 3.0);
  const double height = width * 3.0 / 4.0;
  return {(format.width - width) / 2, (format.height - height) / 2, width, height};
}

Placement PlacementAt(const MotionPreset& motion, double progress) {
  const auto along = [progress](std::int32_t from, std::int32_t to) {
    return (from + (static_cast<double>(to) - from) * progress) / 10000.0;
  };
  return {along(motion.zoom, motion.zoomEnd), along(motion.offsetX, motion.offsetEndX),
          along(motion.offsetY, motion.offsetEndY)};
}

Box PhotoBox(const Box& frame, int width, int height, const Placement& placement) {
  if (width <= 0 || height <= 0)
    return {frame.x + frame.width / 2, frame.y + frame.height / 2, 0, 0};
  const double fit = std::min(frame.width / width, frame.height / height);
  const double scale = std::max(0.0, placement.zoom) * fit;
  const double drawnWidth = width * scale;
  const double drawnHeight = height * scale;
  const double centreX = frame.x + frame.width / 2 + placement.offsetX * frame.width;
  const double centreY = frame.y + frame.height / 2 + placement.offsetY * frame.height;
  return {centreX - drawnWidth / 2, centreY - drawnHeight / 2, drawnWidth, drawnHeight};
}

int DecodeEighths(const Box& frame, int width, int height, double largestZoom) {
  if (width <= 0 || height <= 0) return 8;
  const double fit = std::min(frame.width / width, frame.height / height);
  // Twice the pixels drawn: libjpeg's reduced scales keep each 8 x 8 block's lowest
  // frequencies, and what leaks in from above them shows as aliasing unless the resampler
  // cuts well below the decoded scale's own limit.
  const double needed = 2 * std::max(0.0, largestZoom) * fit;  // of the photo's full size
  // The smallest that serves: the fast 1/8, 1/4 and 1/2 where they suffice, and the others
  // between them, which still decode far fewer pixels than the next fast one up.
  for (int eighths = 1; eighths < 8; ++eighths) {
    // libjpeg rounds a scaled size up, so a scale that covers the fraction covers the pixels.
    if (eighths / 8.0 >= needed) return eighths;
  }
  return 8;
}

}  // namespace merovane
