#include "merovane/cli/progress_line.h"

#include <string>
#include <utility>

#include "merovane/text/text.h"

namespace merovane {

ProgressLine::ProgressLine(std::ostream& terminal, Now now)
    : terminal_(terminal), now_(std::move(now)), start_(now_()) {}

bool ProgressLine::Advance(std::int32_t done, std::int32_t total) {
  const Clock::time_point now = now_();
  if (now - start_ < kQuiet || (width_ > 0 && now - shown_ < kInterval)) return true;
  std::string text = IntToText(done);
  text += " / ";
  text += IntToText(total);
  // A shorter text leaves no digits of the longer one behind.
  if (text.size() < width_) text.append(width_ - text.size(), ' ');
  width_ = text.size();
  terminal_ << '\r' << text << std::flush;
  shown_ = now;
  return true;
}

void ProgressLine::Clear() {
  if (width_ == 0) return;
  terminal_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  width_ = 0;
}

}  // namespace merovane
