#include <algorithm>

#include "merovane/render/renderer.h"
#include "merovane/video/video_file.h"

namespace merovane {

VideoSummary RenderVideoFile(const std::string& path, const Show& show, const VideoOptions& options,
                             const VideoProgress& progress, RenderWarnings* warnings) {
  FrameRenderer renderer(show, options.format, PixelLayout::Yuv420, warnings);
  VideoTiming timing;
  timing.frames = renderer.FrameCount();
  timing.lengthMs = renderer.timeline().LengthMs();
  timing.lastTransitionMs = std::max(0, show.cells.back().transitionMs);
  return EncodeVideoFile(
      path, timing, [&](std::int64_t index, Frame& frame) { renderer.Render(index, frame); },
      options, progress);
}

}  // namespace merovane
