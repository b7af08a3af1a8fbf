#include <algorithm>

#include "merovane/render/renderer.h"
#include "merovane/video/mp4_sink.h"
#include "merovane/video/video_file.h"

namespace merovane {

VideoSummary RenderVideoFile(const std::string& path, const Show& show, const VideoOptions& options,
                             const VideoProgress& progress, RenderWarnings* warnings) {
  FrameRenderer renderer(show, options.format, PixelLayout::Yuv420, warnings);
  VideoTiming timing;
  timing.frames = renderer.FrameCount();
  timing.lengthMs = renderer.timeline().LengthMs();
  timing.lastTransitionMs = std::max(0, show.cells.back().transitionMs);
  // Refused before the file is made: a video without a frame is no video.
  if (timing.frames <= 0)
    throw VideoError("The show lasts no time: its slides' times and transitions add up to 0");
  // Made before any frame is drawn: a FILE that cannot be replaced, or music that cannot be
  // read, stops the render before it has cost anything.
  Mp4Sink sink(path, options.format, EncoderSettingsFor(timing, options),
               StopAsked(progress, timing.frames));
  if (progress && !progress(0, timing.frames)) throw VideoStopped();
  if (!RenderFrames(renderer, sink, progress)) throw VideoStopped();
  return VideoSummary{timing.frames, timing.lengthMs};
}

}  // namespace merovane
