/*
 * Places a show's slides on a millisecond clock and reports, for a given moment, which slides are
 * visible, at what opacity and how far through each. The constructor fills the start and fade
 * arrays that every other method reads.
 */
#include "merovane/render/timeline.h"

#include <algorithm>

#include "merovane/render/renderer.h"

namespace merovane {

Timeline::Timeline(const std::vector<ShowCell>& cells) {
  if (cells.empty()) throw RenderError("The show has no slide to draw");
  // Each slide's fade begins where the previous slide's fade and time end, with negative values
  // counted as zero: two cells of 500 ms fade and 500 ms time start at 0 and 1000, for a total of
  // 2000.
  std::int64_t at = 0;
  for (const ShowCell& cell : cells) {
    const std::int64_t transition = std::max<std::int32_t>(cell.transitionMs, 0);
    starts_.push_back(at);
    transitions_.push_back(transition);
    at += transition + std::max<std::int32_t>(cell.timeMs, 0);
  }
  total_ = at;
}

std::int64_t Timeline::LengthMs() const {
  // The last fade is counted again as the fade-out: 2000 + 500 = 2500.
  return total_ + transitions_.back();
}

std::int64_t Timeline::FrameCount(int fps) const {
  if (fps <= 0) return 0;
  return (LengthMs() * fps + 999) / 1000;
}

std::int64_t Timeline::SlideStartMs(std::size_t slide) const {
  return starts_.at(slide);
}

std::int64_t Timeline::SlideEndMs(std::size_t slide) const {
  if (slide + 1 < starts_.size()) return starts_[slide + 1] + transitions_[slide + 1];
  return LengthMs();
}

std::size_t Timeline::SlideCount() const {
  return starts_.size();
}

std::size_t Timeline::SlideAt(double ms) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), ms,
                                      [](double at, std::int64_t start) { return at < start; });
  return after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin() - 1);
}

std::vector<VisibleSlide> Timeline::At(double ms) const {
  // A moment before the start is the start, which a show of no length does not reach either.
  ms = std::max(ms, 0.0);
  if (ms >= LengthMs()) return {};
  const auto progress = [&](std::size_t slide) {
    const double start = static_cast<double>(starts_[slide]);
    const double span = static_cast<double>(SlideEndMs(slide)) - start;
    return span > 0 ? std::clamp((ms - start) / span, 0.0, 1.0) : 0.0;
  };
  const std::size_t current = SlideAt(ms);
  const double start = static_cast<double>(starts_[current]);
  const double transition = static_cast<double>(transitions_[current]);
  // Past total_, the last slide fades out: at 2250 of 2500 its opacity is 0.5. A zero fade never
  // reaches this line, since LengthMs equals total_ then.
  if (current + 1 == starts_.size() && ms >= total_) {
    return {{current, 1 - (ms - total_) / transition, progress(current)}};
  }
  if (ms < start + transition) {
    const VisibleSlide coming{current, (ms - start) / transition, progress(current)};
    if (current == 0) return {coming};
    return {{current - 1, 1, progress(current - 1)}, coming};
  }
  return {{current, 1, progress(current)}};
}

}  // namespace merovane
