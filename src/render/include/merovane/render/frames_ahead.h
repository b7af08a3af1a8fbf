#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovane/render/frame.h"
#include "merovane/render/renderer.h"
#include "merovane/show/show.h"

namespace merovane {

// Draws the frames of one size, in any order; throws where a frame cannot be drawn.
class FrameDrawer {
 public:
  virtual ~FrameDrawer() = default;
  virtual void Draw(std::int64_t index, Frame& frame) = 0;
};

// Makes the drawer for a size; called again whenever the size changes.
using FrameDrawerFactory = std::function<std::unique_ptr<FrameDrawer>(int width, int height)>;

// The renderer's own frames of `show`, in sRGB (Rgb24 or Bgr24), for every size asked.
FrameDrawerFactory ShowDrawers(Show show, int fps, RenderWarnings* warnings = nullptr,
                               PixelLayout layout = PixelLayout::Rgb24);

struct DrawnFrame {
  std::int64_t index = -1;
  Frame frame;          // in the drawer's layout; all black where drawing failed
  bool failed = false;  // its error is among those TakeErrors gives
};

// Frames drawn ahead of the one on screen on a thread of its own, for a window that shows
// them against a clock. The window says where the clock stands; a drawer that falls behind
// jumps to the clock's frame, skipping the ones it missed. Destroying it stops and joins the
// thread.
class FramesAhead {
 public:
  // `onDrawn` is called on the drawing thread after each frame; it must only wake the window.
  // A frame that could not be drawn is black in `layout`, the drawers' own.
  FramesAhead(FrameDrawerFactory factory, std::int64_t frameCount, int width, int height,
              std::function<void()> onDrawn = {}, std::size_t depth = 4,
              PixelLayout layout = PixelLayout::Rgb24);
  ~FramesAhead();
  FramesAhead(const FramesAhead&) = delete;
  FramesAhead& operator=(const FramesAhead&) = delete;

  // The clock has reached `index`: drawing goes on from there if it was behind.
  void Want(std::int64_t index);
  // Drops everything drawn and draws from `index` on; at a new size when one is given.
  void Seek(std::int64_t index);
  void Resize(int width, int height, std::int64_t index);

  // The newest frame drawn at or before `index`, at the size last asked for; older ones are
  // dropped.
  std::optional<DrawnFrame> Take(std::int64_t index);
  // A frame the window is done with, so its memory serves again.
  void GiveBack(DrawnFrame drawn);

  // The texts of the failures since the last call; each text is told once.
  std::vector<std::string> TakeErrors();

 private:
  struct State;
  void Run();
  std::unique_ptr<State> state_;
};

}  // namespace merovane
