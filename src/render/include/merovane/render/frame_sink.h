#pragma once

#include "merovane/render/frame.h"

namespace merovane {

// Where drawn frames go: a video encoder, or a test that looks at them.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Frame k of the video, k counting up from 0 without a gap.
  virtual void Write(const Frame& frame) = 0;
  // After the last frame: everything written is complete and flushed.
  virtual void Finish() = 0;
};

}  // namespace merovane
