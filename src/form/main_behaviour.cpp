#include "merovane/form/main_behaviour.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "merovane/form/error_box_text.h"
#include "merovane/form/window_texts.h"
#include "merovane/show/progress.h"

namespace merovane::form {

// Between photos: the count in the status bar, the window's events let through, and a stop
// when the window was asked to close or the program is ending.
class MainBehaviour::Progress final : public RunProgress {
 public:
  explicit Progress(MainBehaviour& behaviour) : behaviour_(behaviour) {}

  bool Advance(std::int32_t done, std::int32_t total) override {
    const std::int64_t now = behaviour_.ticks_();
    if (!shownAt_ || now - *shownAt_ >= kStatusIntervalMs) {
      behaviour_.view_.SetStatusLine(std::to_string(done) + " / " + std::to_string(total));
      shownAt_ = now;
    }
    if (!eventsAt_ || now - *eventsAt_ >= kEventsIntervalMs) {
      if (!behaviour_.view_.LetEventsThrough()) return false;
      // Measured after: the events may have taken their time.
      eventsAt_ = behaviour_.ticks_();
    }
    return !behaviour_.closeRequested_;
  }

 private:
  MainBehaviour& behaviour_;
  std::optional<std::int64_t> shownAt_;
  std::optional<std::int64_t> eventsAt_;
};

MainBehaviour::MainBehaviour(MainView& view, ShowServices services, Ticks ticks)
    : view_(view), services_(services), ticks_(std::move(ticks)) {}

MainBehaviour::Ticks MainBehaviour::SteadyTicks() {
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

void MainBehaviour::Start() {
  view_.SetFieldText(MainControl::kTt, kDefaultDelay);
  view_.SetFieldText(MainControl::kZ1, kDefaultZoom1);
  view_.SetFieldText(MainControl::kZ2, kDefaultZoom2);
  view_.EnablePreview(false);
}

void MainBehaviour::LayOutMainPage() {
  view_.PlaceMainPage(form::LayOutMainPage(
      [this](MainControl control) { return view_.CaptionNeeds(control); }, view_.Dpi()));
}

void MainBehaviour::FitResultLine() {
  int widest = 0;
  for (const std::int32_t count : CountsShownWhole())
    widest = std::max(widest, view_.StatusTextWidth(ResultLine(count)));
  const int shortfall = widest - view_.StatusTextRoom();
  if (shortfall > 0) view_.WidenWindowBy(shortfall);
}

void MainBehaviour::Make() {
  if (running_) return;
  try {
    const std::optional<std::string> photo = view_.ChoosePhoto();
    if (photo && Run(*photo, view_.ReadSettings())) {
      view_.ShowMade(*lastShow_);
      view_.EnablePreview(true);
      PreparePreview();
    }
  } catch (...) {
    view_.ShowError(ErrorBoxText(std::current_exception()));
  }
  if (closeRequested_) {
    closeRequested_ = false;
    view_.CloseWindow();
  }
}

bool MainBehaviour::Run(const std::string& photo, const ShowSettings& settings) {
  // A run that does not finish leaves the status as it was before it.
  const std::string statusBefore = view_.StatusLine();
  view_.EnableMake(false);
  running_ = true;
  bool finished = false;
  // The engine has closed everything when an error leaves it, so Make may be used again.
  struct IdleAgain {
    MainBehaviour& behaviour;
    const std::string& status;
    const bool& finished;
    ~IdleAgain() {
      behaviour.running_ = false;
      if (!finished) behaviour.view_.SetStatusLine(status);
      behaviour.view_.EnableMake(true);
    }
  } idleAgain{*this, statusBefore, finished};

  Show made;
  ShowServices services = services_;
  services.made = &made;
  Progress progress(*this);
  // Only closing the window stops a run, and the old show is kept.
  const std::optional<std::int32_t> count =
      GenerateShowWatched(photo, settings, services, progress);
  if (!count) return false;
  finished = true;
  view_.SetStatusLine(ResultLine(*count));
  lastShow_ = std::move(made);
  return true;
}

void MainBehaviour::PreparePreview() {
  // The first frames are drawn while the user moves to Preview. A preview that cannot be
  // readied says why when it is asked for.
  try {
    view_.PreparePreview(*lastShow_);
  } catch (...) {
  }
}

void MainBehaviour::Preview() {
  if (!lastShow_) return;
  try {
    // A save may take minutes: the preview doing it stays, in front, where its progress and
    // Cancel are, rather than be replaced and its video lost without a word.
    if (view_.RaiseSavingPreview()) return;
    view_.OpenPreview(*lastShow_);
  } catch (...) {
    view_.ShowError(ErrorBoxText(std::current_exception()));
  }
}

bool MainBehaviour::MayClose() {
  if (!running_) return true;
  closeRequested_ = true;
  return false;
}

}  // namespace merovane::form
