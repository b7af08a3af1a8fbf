#include "merovane/cli/progress_line.h"

#include <string>
#include <utility>

#include "merovane/text/text.h"

namespace merovane {

ProgressLine::ProgressLine(std::ostream& terminal, Now now)
    : terminal_(terminal), now_(std::move(now)), start_(now_()) {}

bool ProgressLine::Due() const {
  const Clock::time_point now = now_();
  return now - start_ >= kQuiet && (width_ == 0 || now - shown_ >= kInterval);
}

void ProgressLine::Show(std::string text) {
  // A shorter text leaves no digits of the longer one behind.
  if (text.size() < width_) text.append(width_ - text.size(), ' ');
  width_ = text.size();
  terminal_ << '\r' << text << std::flush;
  shown_ = now_();
}

bool ProgressLine::Advance(std::int32_t done, std::int32_t total) {
  if (!Due()) return true;
  std::string text = IntToText(done);
  text += " / ";
  text += IntToText(total);
  Show(std::move(text));
  return true;
}

void ProgressLine::AdvanceFrames(std::int64_t done, std::int64_t total) {
  if (!Due()) return;
  std::string text = std::to_string(done) + " / " + std::to_string(total) + " frames";
  if (done > 0 && done < total) {
    const auto elapsed = std::chrono::duration<double>(now_() - start_).count();
    const auto left = static_cast<std::int64_t>(
        elapsed * static_cast<double>(total - done) / static_cast<double>(done) + 0.5);
    const std::string seconds = std::to_string(left % 60);
    text += ", " + std::to_string(left / 60) + ":" + (seconds.size() < 2 ? "0" : "") + seconds +
            " left";
  }
  Show(std::move(text));
}

void ProgressLine::Clear() {
  if (width_ == 0) return;
  terminal_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  width_ = 0;
}

}  // namespace merovane
