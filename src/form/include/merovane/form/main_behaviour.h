#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "merovane/form/main_view.h"
#include "merovane/show/generator.h"
#include "merovane/show/show.h"

namespace merovane::form {

// What the main window does, once for every toolkit: its start state, the Main page's
// layout, Make and its run, and closing during a run.
class MainBehaviour {
 public:
  // Milliseconds from any fixed start, never going back.
  using Ticks = std::function<std::int64_t()>;

  // At most this often the status bar counts the photos: as often as the eye can follow.
  static constexpr std::int64_t kStatusIntervalMs = 100;
  // At most this often a run lets the window's events through: often enough that the window
  // answers at once, seldom enough to cost a run nothing.
  static constexpr std::int64_t kEventsIntervalMs = 20;

  MainBehaviour(MainView& view, ShowServices services, Ticks ticks = SteadyTicks());

  // The fields' defaults, when the window opens.
  void Start();
  // Places the Main page's controls for the window's present font and density.
  void LayOutMainPage();
  // Widens the window, when the status bar's font needs it, so that the result line of any
  // run up to the largest count shows whole.
  void FitResultLine();

  // Asks for a photo and makes the show of its folder, counting the photos in the status bar
  // and letting the window's events through; the result line or an error box follows.
  void Make();
  // Whether the window may close now. During a run it may not: the run is stopped, and the
  // view is told to close once it has ended.
  bool MayClose();
  // Previews what the last finished run wrote, from memory; while the open preview saves a
  // video, brings that one forward instead.
  void Preview();

  bool running() const { return running_; }
  // What the last finished run of this window wrote; nothing before one has.
  const std::optional<Show>& lastShow() const { return lastShow_; }

  static Ticks SteadyTicks();

 private:
  void PreparePreview();
  class Progress;

  // Whether the run finished and wrote its show.
  bool Run(const std::string& photo, const ShowSettings& settings);

  MainView& view_;
  ShowServices services_;
  Ticks ticks_;
  bool running_ = false;
  bool closeRequested_ = false;
  std::optional<Show> lastShow_;
};

}  // namespace merovane::form
