#include "merovane/form/preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace merovane::form {

double SteadyPreviewClock::NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Texts are built by appending: GCC 12 at -O2 warns falsely of overlaps in chains of +.
std::string VideoSizeText(VideoSize size) {
  std::string text = std::to_string(size.width);
  text.append(" x ").append(std::to_string(size.height));
  return text;
}

std::string PreviewTitle(std::string_view showName) {
  std::string title(kPreviewCaption);
  title += " - ";
  title += showName;
  return title;
}

std::optional<PreviewKey> PreviewKeyOf(int code, bool modifierHeld, const PreviewKeyCodes& codes) {
  if (modifierHeld) return std::nullopt;
  const std::pair<int, PreviewKey> keys[] = {
      {codes.space, PreviewKey::kSpace}, {codes.left, PreviewKey::kLeft},
      {codes.right, PreviewKey::kRight}, {codes.home, PreviewKey::kHome},
      {codes.end, PreviewKey::kEnd},     {codes.escape, PreviewKey::kEscape}};
  for (const auto& [keyCode, key] : keys)
    if (keyCode == code) return key;
  return std::nullopt;
}

FrameBox FitFrame(int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0, 0, 0};
  // 4:3 by whole pixels: as wide as the area allows, unless that is too tall.
  int w = width;
  int h = static_cast<int>((static_cast<std::int64_t>(w) * 3 + 2) / 4);
  if (h > height) {
    h = height;
    w = static_cast<int>((static_cast<std::int64_t>(h) * 4 + 1) / 3);
    w = std::min(w, width);
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  return {(width - w) / 2, (height - h) / 2, w, h};
}

std::string ClockText(std::int64_t ms) {
  const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t rest = seconds % 60;
  std::string text = std::to_string(hours > 0 ? hours : minutes);
  const auto appendTwoDigits = [&text](std::int64_t v) {  // v below 60
    text.push_back(':');
    text.push_back(static_cast<char>('0' + v / 10));
    text.push_back(static_cast<char>('0' + v % 10));
  };
  if (hours > 0) appendTwoDigits(minutes);
  appendTwoDigits(rest);
  return text;
}

PreviewPlayer::PreviewPlayer(PreviewTimes times, PreviewClock& clock)
    : times_(std::move(times)), clock_(clock) {
  if (times_.slides.empty()) throw std::invalid_argument("a preview needs a slide");
  times_.frameCount = std::max<std::int64_t>(times_.frameCount, 1);
  anchorClockMs_ = clock_.NowMs();
}

void PreviewPlayer::Settle() {
  // Playing past the end stops there.
  if (playing_ && anchorPositionMs_ + (clock_.NowMs() - anchorClockMs_) >=
                      static_cast<double>(times_.lengthMs)) {
    playing_ = false;
    anchorPositionMs_ = static_cast<double>(times_.lengthMs);
    anchorClockMs_ = clock_.NowMs();
  }
}

bool PreviewPlayer::playing() {
  Settle();
  return playing_;
}

double PreviewPlayer::PositionMs() {
  Settle();
  if (!playing_) return anchorPositionMs_;
  return anchorPositionMs_ + (clock_.NowMs() - anchorClockMs_);
}

void PreviewPlayer::Play() {
  if (playing()) return;
  if (anchorPositionMs_ >= static_cast<double>(times_.lengthMs)) {
    anchorPositionMs_ = 0;
    lastShown_ = -1;
  }
  anchorClockMs_ = clock_.NowMs();
  playing_ = true;
}

void PreviewPlayer::Pause() {
  anchorPositionMs_ = PositionMs();
  anchorClockMs_ = clock_.NowMs();
  playing_ = false;
}

void PreviewPlayer::TogglePlay() {
  if (playing())
    Pause();
  else
    Play();
}

std::int64_t PreviewPlayer::FrameAtMs(double ms) const {
  const double frame = std::floor(ms * times_.fps / 1000.0);
  if (!(frame > 0)) return 0;
  return std::min(static_cast<std::int64_t>(std::min(frame, 9.0e18)), times_.frameCount - 1);
}

std::int64_t PreviewPlayer::FrameNow() {
  return FrameAtMs(PositionMs());
}

std::size_t PreviewPlayer::SlideAtMs(double ms) const {
  const auto after =
      std::upper_bound(times_.slides.begin() + 1, times_.slides.end(), ms,
                       [](double at, const PreviewSlide& slide) { return at < slide.startMs; });
  return static_cast<std::size_t>(after - times_.slides.begin()) - 1;
}

std::size_t PreviewPlayer::SlideNow() {
  return SlideAtMs(PositionMs());
}

void PreviewPlayer::SeekMs(double ms) {
  Settle();
  anchorPositionMs_ = std::clamp(ms, 0.0, static_cast<double>(times_.lengthMs));
  anchorClockMs_ = clock_.NowMs();
  // A sought frame is not a skip, whatever lies between.
  lastShown_ = -1;
  if (playing_ && anchorPositionMs_ >= static_cast<double>(times_.lengthMs)) playing_ = false;
}

void PreviewPlayer::PreviousSlide() {
  const std::size_t slide = SlideNow();
  SeekMs(static_cast<double>(times_.slides[slide == 0 ? 0 : slide - 1].startMs));
}

void PreviewPlayer::NextSlide() {
  const std::size_t next = SlideNow() + 1;
  SeekMs(next < times_.slides.size() ? static_cast<double>(times_.slides[next].startMs)
                                     : static_cast<double>(times_.lengthMs));
}

void PreviewPlayer::ToStart() {
  SeekMs(0);
}

void PreviewPlayer::ToEnd() {
  SeekMs(static_cast<double>(times_.lengthMs));
}

PreviewPlayer::KeyResult PreviewPlayer::HandleKey(PreviewKey key) {
  switch (key) {
    case PreviewKey::kSpace:
      TogglePlay();
      break;
    case PreviewKey::kLeft:
      PreviousSlide();
      break;
    case PreviewKey::kRight:
      NextSlide();
      break;
    case PreviewKey::kHome:
      ToStart();
      break;
    case PreviewKey::kEnd:
      ToEnd();
      break;
    case PreviewKey::kEscape:
      return KeyResult::kClose;
  }
  return KeyResult::kHandled;
}

std::string PreviewPlayer::TimeText() {
  std::string text = ClockText(static_cast<std::int64_t>(PositionMs()));
  text.append(" / ").append(ClockText(times_.lengthMs));
  return text;
}

std::string PreviewPlayer::SlideText() {
  const std::size_t slide = SlideNow();
  std::string text = std::to_string(slide + 1);
  text.append(" / ").append(std::to_string(times_.slides.size())).append("  ");
  text.append(times_.slides[slide].photo);
  return text;
}

void PreviewPlayer::Shown(std::int64_t frame) {
  if (playing() && lastShown_ >= 0 && frame > lastShown_ + 1) skipped_ += frame - lastShown_ - 1;
  lastShown_ = frame;
}

}  // namespace merovane::form
