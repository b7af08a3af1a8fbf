#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "merovane/render/frame.h"
#include "merovane/render/frame_sink.h"
#include "merovane/render/timeline.h"
#include "merovane/show/show.h"

namespace merovane {

// A show that cannot be drawn; the text names the photo and its slide where one is to blame.
class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Told of a photo that decoded with a warning (cut short, say) and is drawn as decoded.
class RenderWarnings {
 public:
  virtual ~RenderWarnings() = default;
  virtual void Warn(const std::string& text) = 0;
};

// Draws a show's frames. Photos are decoded once per slide at the smallest scale that serves
// the frame size, the next one ahead on a thread of the renderer's own; memory holds the
// photos on screen plus one.
class FrameRenderer {
 public:
  FrameRenderer(Show show, VideoFormat format, PixelLayout layout,
                RenderWarnings* warnings = nullptr);
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  const Show& show() const;
  const VideoFormat& format() const;
  const Timeline& timeline() const;
  std::int64_t FrameCount() const;

  // Draws frame `index` into `frame` (reusing its memory). Any order works; frames asked
  // for in increasing order are the fastest. Throws RenderError.
  void Render(std::int64_t index, Frame& frame);

  // What the renderer's photo store has done so far: how often a photo was decoded, the most
  // photos held decoded at once (on screen and ahead), and how often a decode failed (a photo
  // that fails is tried once, its error given again for each of its frames).
  struct PhotoStats {
    std::int64_t decodes = 0;
    int mostHeld = 0;
    std::int64_t failures = 0;
  };
  PhotoStats Stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Told after each frame written, with frames done of all; returning false stops the render.
using RenderProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Draws every frame in order into `sink` and then finishes it. Frames are drawn ahead on a
// thread of their own (a few at most) while the sink works on the caller's thread. Returns
// false, without finishing the sink, when `progress` asked to stop. Errors of the drawing
// (RenderError) or of the sink reach the caller once the drawing thread has ended.
bool RenderFrames(FrameRenderer& renderer, FrameSink& sink, const RenderProgress& progress = {});

}  // namespace merovane
