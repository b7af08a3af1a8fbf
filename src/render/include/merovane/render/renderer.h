#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "merovane/render/frame.h"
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

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace merovane
