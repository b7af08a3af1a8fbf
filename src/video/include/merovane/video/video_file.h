#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "merovane/render/frame.h"
#include "merovane/show/show.h"

namespace merovane {

class ExitCleanup;
class RenderWarnings;

struct VideoOptions {
  VideoFormat format;
  int quality = 18;   // x264's constant rate factor, 0 to 51; 0 is lossless
  std::string music;  // any sound file FFmpeg reads; empty for none
  // Told of the temporary the video is written into, for a process that ends at once.
  ExitCleanup* cleanup = nullptr;
};

// Told after every frame written, and before the first (done 0) as often as opening the
// encoder and the music allows; returning false stops the render, which then throws
// VideoStopped.
using VideoProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// A render stopped by its progress; FILE stays as it was and no temporary is left.
class VideoStopped : public std::runtime_error {
 public:
  VideoStopped() : std::runtime_error("The video was stopped") {}
};

struct VideoSummary {
  std::int64_t frames = 0;
  std::int64_t lengthMs = 0;  // the show's length; the video's is frames / fps
};

// What a frame source says about the video it draws.
struct VideoTiming {
  std::int64_t frames = 0;
  std::int64_t lengthMs = 0;
  std::int64_t lastTransitionMs = 0;  // the last slide's fade to black, where music fades too
};

struct EncoderSettings;
// The encoder's settings for a video of `timing`: the music fades out with the last slide.
EncoderSettings EncoderSettingsFor(const VideoTiming& timing, const VideoOptions& options);

// What the encoder asks while it opens: `progress` at done 0 of `frames`, where given.
std::function<bool()> StopAsked(const VideoProgress& progress, std::int64_t frames);

// Draws frame `index` into `frame`.
using DrawFrame = std::function<void(std::int64_t index, Frame& frame)>;

// Writes the video of `timing.frames` frames that `draw` makes to `path`, with the options'
// music faded out over the last transition. `path` is replaced only once the video is whole
// and flushed; on any error, or when stopped, it stays as it was.
VideoSummary EncodeVideoFile(const std::string& path, const VideoTiming& timing,
                             const DrawFrame& draw, const VideoOptions& options,
                             const VideoProgress& progress = {});

// Renders `show` to the video `path`: the one pipeline the command line and the window share.
VideoSummary RenderVideoFile(const std::string& path, const Show& show, const VideoOptions& options,
                             const VideoProgress& progress = {},
                             RenderWarnings* warnings = nullptr);

}  // namespace merovane
