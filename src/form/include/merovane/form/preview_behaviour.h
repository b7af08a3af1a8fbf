#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "merovane/form/preview.h"
#include "merovane/form/video_save.h"
#include "merovane/render/frames_ahead.h"
#include "merovane/show/show.h"

namespace merovane::form {

// What the preview's shared behaviour asks of a window, whatever its toolkit. Texts are UTF-8.
class PreviewView {
 public:
  virtual ~PreviewView() = default;
  // The frame to paint now, in the layout the behaviour was made for (Rgb24 by default), at
  // the size of the behaviour's frameBox(); the window paints black around it.
  virtual void ShowFrame(const Frame& frame) = 0;
  // The slider's place in milliseconds (while the user holds its thumb, where the thumb is),
  // and the texts under the picture.
  virtual void ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) = 0;
  // Play/Pause's caption follows.
  virtual void ShowPlaying(bool playing) = 0;
  // The error box's text, the full-stop rule applied.
  virtual void ShowError(const std::string& text) = 0;
  // Called once the behaviour's call that asked it has returned: the window closes now.
  virtual void CloseWindow() = 0;
  // Called on the drawing or the saving thread, once until the window calls Woken: the
  // window should call Woken soon on its own thread.
  virtual void WakeFromAnyThread() = 0;

  // "Save video...": asks for the video's file, size and music, offering `defaultPath`;
  // nothing when cancelled. Throws when the chosen path cannot be handed to the engine.
  virtual std::optional<VideoRequest> ChooseVideo(const std::string& defaultPath) {
    (void)defaultPath;
    return std::nullopt;
  }
  // A save has begun (the progress bar and Cancel show, Save video is disabled) or ended.
  virtual void ShowSaving(bool saving) { (void)saving; }
  // Frames written of all; `total` is 0 until the writer has said it.
  virtual void ShowSaveProgress(std::int64_t done, std::int64_t total) {
    (void)done;
    (void)total;
  }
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
                   FrameDrawerFactory drawers = {}, PixelLayout layout = PixelLayout::Rgb24);
  ~PreviewBehaviour();

  // "Preview - my.psh", after the show's file.
  std::string Title() const;
  // Where videos are written; none, and Save video does nothing.
  void SetVideoWriter(std::unique_ptr<VideoWriter> writer);

  // Begins drawing the first frames for a picture of this size while the window is still
  // hidden, so that they are there when it opens; nothing is shown and the clock waits.
  void Prepare(int pictureWidth, int pictureHeight);
  // The picture's area in the window's pixels: the first frames are drawn for it (those
  // prepared for that size serve), and play begins.
  void Open(int pictureWidth, int pictureHeight);
  // The window's timer.
  void Tick();
  // The window's answer to WakeFromAnyThread.
  void Woken();
  void ResizePicture(int pictureWidth, int pictureHeight);
  void SeekMs(double ms);
  // The user moved the slider to `ms`, holding its thumb or not; while held, the slider is
  // left where the thumb is.
  void SliderMoved(double ms, bool held);
  void SliderReleased();
  void TogglePlay();
  void Key(PreviewKey key);
  // A key pressed anywhere in the window; true when it was the preview's.
  bool KeyPressed(int code, bool modifierHeld, const PreviewKeyCodes& codes);

  // Asks for the video and saves it on a thread of its own while the preview plays on;
  // nothing while a save is under way. Its end, and its error, come through Tick.
  void SaveVideo();
  // The save under way stops, leaving nothing under its name.
  void CancelSave();
  bool saving() const { return save_ != nullptr; }
  // Stops the drawing and any save for good, as the window closes; every call after it does
  // nothing. Asked from within one of the calls above (an error box's loop runs the window's
  // messages), it takes effect once that call has returned.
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
  void FollowSave();
  void Wake();
  void Release();

  PreviewView& view_;
  Show show_;
  PixelLayout layout_;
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
  bool closeAsked_ = false;
  bool sliderHeld_ = false;
  double heldMs_ = 0;
  std::atomic<bool> wakePending_{false};
  std::unique_ptr<VideoWriter> writer_;
  std::unique_ptr<VideoSave> save_;  // after the writer: it is dropped first
  std::int64_t savedShown_ = -1;
};

}  // namespace merovane::form
