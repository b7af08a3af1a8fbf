#include "merovane/form/preview_behaviour.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "merovane/form/error_box_text.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/render/timeline.h"
#include "merovane/text/text.h"

namespace merovane::form {

PreviewTimes TimesOfShow(const Show& show, int fps) {
  const Timeline timeline(show.cells);
  PreviewTimes times;
  for (std::size_t i = 0; i < show.cells.size(); ++i)
    times.slides.push_back({timeline.SlideStartMs(i), show.cells[i].image});
  times.lengthMs = timeline.LengthMs();
  times.fps = fps;
  times.frameCount = timeline.FrameCount(fps);
  return times;
}

PreviewBehaviour::PreviewBehaviour(PreviewView& view, const Show& show, PreviewClock& clock,
                                   FrameDrawerFactory drawers, PixelLayout layout)
    : view_(view),
      show_(show),
      layout_(layout),
      player_(TimesOfShow(show, kFps), clock),
      drawers_(drawers ? std::move(drawers) : ShowDrawers(show, kFps, nullptr, layout)) {}

PreviewBehaviour::~PreviewBehaviour() {
  // Stops the threads, the renderer's own with them, before anything they use goes.
  Release();
}

std::string PreviewBehaviour::Title() const {
  const std::string path = ShowFilePath(show_);
  return PreviewTitle(path.substr(path.find_last_of(std::string{'/', kPathSeparator}) + 1));
}

void PreviewBehaviour::SetVideoWriter(std::unique_ptr<VideoWriter> writer) {
  save_.reset();
  writer_ = std::move(writer);
}

void PreviewBehaviour::Release() {
  save_.reset();
  ahead_.reset();
}

template <typename Body>
void PreviewBehaviour::Guarded(Body body) {
  if (stopped_) return;
  ++calls_;
  try {
    body();
  } catch (...) {
    view_.ShowError(ErrorBoxText(std::current_exception()));
  }
  if (--calls_ > 0) return;
  if (stopped_) {
    Release();
  } else if (closeAsked_) {
    // Closed only now: the window may stop everything within its close.
    closeAsked_ = false;
    view_.CloseWindow();
  }
}

void PreviewBehaviour::Stop() {
  stopped_ = true;
  if (calls_ == 0) Release();
}

void PreviewBehaviour::Wake() {
  if (!wakePending_.exchange(true)) view_.WakeFromAnyThread();
}

void PreviewBehaviour::Woken() {
  wakePending_ = false;
  Tick();
}

void PreviewBehaviour::DrawFor(int pictureWidth, int pictureHeight) {
  const FrameBox box = FitFrame(std::max(pictureWidth, 1), std::max(pictureHeight, 1));
  if (!ahead_) {
    ahead_ = std::make_unique<FramesAhead>(
        drawers_, player_.times().frameCount, box.width, box.height, [this] { Wake(); }, 4,
        layout_);
  } else if (box.width != box_.width || box.height != box_.height) {
    // What is on screen stays, stretched, until the frame of the new size is drawn.
    ahead_->Resize(box.width, box.height, player_.FrameNow());
  }
  box_ = box;
}

void PreviewBehaviour::Prepare(int pictureWidth, int pictureHeight) {
  Guarded([&] {
    if (!opened_) DrawFor(pictureWidth, pictureHeight);
  });
}

void PreviewBehaviour::Open(int pictureWidth, int pictureHeight) {
  Guarded([&] {
    if (opened_) return;
    DrawFor(pictureWidth, pictureHeight);
    opened_ = true;
    // The clock starts with the first frame on screen, so that the show is seen from its start
    // however long the first photo takes to decode.
    startPending_ = true;
    wasPlaying_ = true;
    view_.ShowPlaying(true);
    view_.ShowPosition(0, player_.TimeText(), player_.SlideText());
  });
}

void PreviewBehaviour::Tick() {
  Guarded([this] {
    FollowSave();
    if (stopped_ || !ahead_ || !opened_) return;
    const std::int64_t wanted = player_.FrameNow();
    ahead_->Want(wanted);
    if (std::optional<DrawnFrame> drawn = ahead_->Take(wanted)) {
      if (shown_) ahead_->GiveBack(std::move(*shown_));
      shown_ = std::move(drawn);
      if (startPending_) {
        startPending_ = false;
        player_.Play();
      }
      player_.Shown(shown_->index);
      view_.ShowFrame(shown_->frame);
    }
    if (!reporting_) Report(ahead_->TakeErrors());
    if (stopped_) return;  // closed while the error box was up

    const bool playing = player_.playing() || startPending_;
    if (playing != wasPlaying_) {
      wasPlaying_ = playing;
      view_.ShowPlaying(playing);
    }
    view_.ShowPosition(static_cast<std::int64_t>(sliderHeld_ ? heldMs_ : player_.PositionMs()),
                       player_.TimeText(), player_.SlideText());
  });
}

void PreviewBehaviour::FollowSave() {
  if (!save_) return;
  if (save_->ended()) {
    const std::exception_ptr error = save_->TakeError();
    save_.reset();
    savedShown_ = -1;
    view_.ShowSaving(false);
    if (error) std::rethrow_exception(error);
    return;
  }
  if (save_->done() != savedShown_) {
    savedShown_ = save_->done();
    view_.ShowSaveProgress(savedShown_, save_->total());
  }
}

void PreviewBehaviour::SaveVideo() {
  Guarded([this] {
    if (save_ || !writer_) return;
    const std::optional<VideoRequest> request = view_.ChooseVideo(DefaultVideoPath(show_));
    if (!request || stopped_ || save_) return;
    savedShown_ = 0;
    view_.ShowSaveProgress(0, 0);
    view_.ShowSaving(true);
    save_ = std::make_unique<VideoSave>(*writer_, show_, *request, [this] { Wake(); });
  });
}

void PreviewBehaviour::CancelSave() {
  Guarded([this] {
    if (save_) save_->Cancel();
  });
}

void PreviewBehaviour::Report(const std::vector<std::string>& errors) {
  if (errors.empty()) return;
  // The show holds still while the box is up, and goes on from there once it is closed.
  reporting_ = true;
  const bool playing = player_.playing();
  if (playing) player_.Pause();
  for (const std::string& text : errors) view_.ShowError(WithFullStop(text));
  if (playing) player_.Play();
  reporting_ = false;
}

void PreviewBehaviour::ResizePicture(int pictureWidth, int pictureHeight) {
  Guarded([&] {
    if (ahead_) DrawFor(pictureWidth, pictureHeight);
  });
}

void PreviewBehaviour::Seeked() {
  if (ahead_) ahead_->Seek(player_.FrameNow());
  Tick();
}

void PreviewBehaviour::SeekMs(double ms) {
  Guarded([&] {
    player_.SeekMs(ms);
    Seeked();
  });
}

void PreviewBehaviour::SliderMoved(double ms, bool held) {
  Guarded([&] {
    sliderHeld_ = held;
    heldMs_ = ms;
    player_.SeekMs(ms);
    Seeked();
  });
}

void PreviewBehaviour::SliderReleased() {
  sliderHeld_ = false;
}

void PreviewBehaviour::TogglePlay() {
  Guarded([this] {
    if (startPending_)
      startPending_ = false;  // paused before it began: it stays at the start
    else
      player_.TogglePlay();
    wasPlaying_ = player_.playing();
    view_.ShowPlaying(wasPlaying_);
  });
}

void PreviewBehaviour::Key(PreviewKey key) {
  Guarded([&] {
    switch (key) {
      case PreviewKey::kEscape:
        closeAsked_ = true;
        return;
      case PreviewKey::kSpace:
        TogglePlay();
        return;
      default:
        player_.HandleKey(key);
        Seeked();
    }
  });
}

bool PreviewBehaviour::KeyPressed(int code, bool modifierHeld, const PreviewKeyCodes& codes) {
  const std::optional<PreviewKey> key = PreviewKeyOf(code, modifierHeld, codes);
  if (key) Key(*key);
  return key.has_value();
}

std::optional<std::int64_t> PreviewBehaviour::shownFrame() const {
  if (!shown_) return std::nullopt;
  return shown_->index;
}

}  // namespace merovane::form
