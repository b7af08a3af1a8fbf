#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovane/form/preview.h"
#include "merovane/render/frames_ahead.h"
#include "merovane/show/show.h"

namespace merovane::form {

// What the preview's shared behaviour asks of a window, whatever its toolkit. Texts are UTF-8.
class PreviewView {
 public:
  virtual ~PreviewView() = default;
  // The frame to paint now, Rgb24, at the size of the behaviour's frameBox(); the window
  // paints black around it.
  virtual void ShowFrame(const Frame& frame) = 0;
  // The slider's place in milliseconds, and the texts under the picture.
  virtual void ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) = 0;
  // Play/Pause's caption follows.
  virtual void ShowPlaying(bool playing) = 0;
  // The error box's text, the full-stop rule applied.
  virtual void ShowError(const std::string& text) = 0;
  virtual void CloseWindow() = 0;
  // Called on the drawing thread: the window should call Tick soon on its own thread.
  virtual void WakeFromAnyThread() = 0;
};

// The times of a show as the renderer reckons them.
PreviewTimes TimesOfShow(const Show& show, int fps);

// What the preview window does, once for every toolkit: opens playing from the start, shows
// the frame the clock asks for as soon as it is drawn, seeks, follows the keys, redraws at a
// new size, and tells each photo that cannot be read once while the rest plays on. An error
// that ends one of its calls goes to the view's error box.
class PreviewBehaviour {
 public:
  // How often a window calls Tick while it is open, besides its wake-ups.
  static constexpr int kTickMs = 10;
  static constexpr int kFps = 30;

  // `drawers` makes the frames; by default, the renderer's frames of `show`. Throws the
  // renderer's error for a show it cannot draw (one without a slide).
  PreviewBehaviour(PreviewView& view, const Show& show, PreviewClock& clock,
                   FrameDrawerFactory drawers = {});
  ~PreviewBehaviour();

  // Begins drawing the first frames for a picture of this size while the window is still
  // hidden, so that they are there when it opens; nothing is shown and the clock waits.
  void Prepare(int pictureWidth, int pictureHeight);
  // The picture's area in the window's pixels: the first frames are drawn for it (those
  // prepared for that size serve), and play begins.
  void Open(int pictureWidth, int pictureHeight);
  // The window's timer, and its wake-ups from the drawing thread.
  void Tick();
  void ResizePicture(int pictureWidth, int pictureHeight);
  void SeekMs(double ms);
  void TogglePlay();
  void Key(PreviewKey key);
  // Stops the drawing for good, as the window closes; every call after it does nothing. Asked
  // from within one of the calls above (an error box's loop runs the window's messages), it
  // takes effect once that call has returned.
  void Stop();
  bool stopped() const { return stopped_; }

  // Where in the picture's area the frame goes.
  const FrameBox& frameBox() const { return box_; }
  PreviewPlayer& player() { return player_; }
  // The frame on screen, if one is.
  std::optional<std::int64_t> shownFrame() const;

 private:
  // Runs one of the calls above, unless stopped.
  template <typename Body>
  void Guarded(Body body);
  // Draws for a picture of this size from now on: the first time, or again at a new size.
  void DrawFor(int pictureWidth, int pictureHeight);
  void Seeked();
  void Report(const std::vector<std::string>& errors);

  PreviewView& view_;
  PreviewPlayer player_;
  FrameDrawerFactory drawers_;
  FrameBox box_{0, 0, 0, 0};
  std::unique_ptr<FramesAhead> ahead_;
  std::optional<DrawnFrame> shown_;
  bool opened_ = false;
  bool startPending_ = false;  // play begins with the first frame on screen
  bool wasPlaying_ = false;
  bool reporting_ = false;
  int calls_ = 0;  // the calls under way, one within another
  bool stopped_ = false;
};

}  // namespace merovane::form
