#include "merovane/video/video_file.h"

#include <optional>

#include "merovane/video/mp4_sink.h"

namespace merovane {

EncoderSettings EncoderSettingsFor(const VideoTiming& timing, const VideoOptions& options) {
  EncoderSettings settings;
  settings.quality = options.quality;
  settings.cleanup = options.cleanup;
  if (!options.music.empty()) {
    settings.music =
        MusicTrack{options.music, timing.lengthMs - timing.lastTransitionMs, timing.lengthMs};
  }
  return settings;
}

StopRequested StopAsked(const VideoProgress& progress, std::int64_t frames) {
  if (!progress) return {};
  return [progress, frames] { return !progress(0, frames); };
}

VideoSummary EncodeVideoFile(const std::string& path, const VideoTiming& timing,
                             const DrawFrame& draw, const VideoOptions& options,
                             const VideoProgress& progress) {
  // Made before any frame is drawn: a FILE that cannot be replaced, or music that cannot be
  // read, stops the render before it has cost anything.
  Mp4Sink sink(path, options.format, EncoderSettingsFor(timing, options),
               StopAsked(progress, timing.frames));
  const auto proceed = [&](std::int64_t done) {
    if (progress && !progress(done, timing.frames)) throw VideoStopped();
  };
  proceed(0);
  Frame frame;
  for (std::int64_t index = 0; index < timing.frames; ++index) {
    draw(index, frame);
    sink.Write(frame);
    proceed(index + 1);
  }
  sink.Finish();
  return VideoSummary{timing.frames, timing.lengthMs};
}

}  // namespace merovane
