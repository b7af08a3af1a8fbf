#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "merovane/show/progress.h"

namespace merovane {

// How far a long run has got, as "1200 / 5000" rewritten in place on a terminal. Nothing
// shows before the run has lasted half a second, so a quick run prints nothing new; Clear()
// wipes the line before the result or an error takes its place.
class ProgressLine final : public RunProgress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::chrono::milliseconds kQuiet{500};     // before anything shows
  static constexpr std::chrono::milliseconds kInterval{100};  // between repaints

  explicit ProgressLine(std::ostream& terminal, Now now = Clock::now);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Advance(std::int32_t done, std::int32_t total) override;
  // A render's frames as "120 / 900 frames, 0:42 left": the time left is the time taken so
  // far for the frames done, for those to come.
  void AdvanceFrames(std::int64_t done, std::int64_t total);
  void Clear();

 private:
  bool Due() const;
  void Show(std::string text);

  std::ostream& terminal_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point shown_;
  std::size_t width_ = 0;  // of the longest text shown; 0: nothing shown
};

}  // namespace merovane
