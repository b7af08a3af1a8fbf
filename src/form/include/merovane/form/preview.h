#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What both windows' previews share: the play clock, the frame to show at a moment, seeking,
// the keys and the texts under the picture.
namespace merovane::form {

// A clock that never goes back, in milliseconds from a moment of its own.
class PreviewClock {
 public:
  virtual ~PreviewClock() = default;
  virtual double NowMs() = 0;
};

// The machine's steady clock.
class SteadyPreviewClock final : public PreviewClock {
 public:
  double NowMs() override;
};

// The preview window's designed client area, at 96 dpi.
inline constexpr int kPreviewClientWidth = 640;
inline constexpr int kPreviewClientHeight = 480;

inline constexpr std::string_view kPreviewCaption = "Preview";
inline constexpr std::string_view kPlayCaption = "Play";
inline constexpr std::string_view kPauseCaption = "Pause";
inline constexpr std::string_view kSaveVideoCaption = "Save video...";
inline constexpr std::string_view kCancelCaption = "Cancel";
inline constexpr std::string_view kPositionName = "Position";
inline constexpr std::string_view kTimeName = "Time";
inline constexpr std::string_view kSlideName = "Slide";
inline constexpr std::string_view kPictureName = "Picture";
inline constexpr std::string_view kVideoProgressName = "Video progress";

// "Save video...": the dialog's default name beside the show, its filter, the sizes offered
// (the first is the default) and the music's dialog.
inline constexpr std::string_view kVideoFileName = "my.mp4";
inline constexpr std::string_view kVideoFilterName = "Video";
inline constexpr std::string_view kVideoFilterPattern = "*.mp4";
struct VideoSize {
  int width;
  int height;
  bool operator==(const VideoSize&) const = default;
};
inline constexpr VideoSize kVideoSizes[] = {{1440, 1080}, {1920, 1080}, {1280, 720}};
// "1440 x 1080"
std::string VideoSizeText(VideoSize size);
inline constexpr std::string_view kVideoSizeName = "Video size";
inline constexpr std::string_view kMusicName = "Music";
inline constexpr std::string_view kMusicButtonCaption = "Music...";
inline constexpr std::string_view kNoMusicText = "(no music)";

// "Preview - my.psh"
std::string PreviewTitle(std::string_view showName);

// The largest rectangle of the show's 4:3 aspect inside `width` x `height`, centred; the
// window paints black around it. Never empty while the area is not.
struct FrameBox {
  int left;
  int top;
  int width;
  int height;
  bool operator==(const FrameBox&) const = default;
};
FrameBox FitFrame(int width, int height);

// "0:12", "1:14", "12:05", "1:02:03": whole seconds, rounded down.
std::string ClockText(std::int64_t ms);

// One slide as the preview needs it: where its transition in begins, and its photo's name.
struct PreviewSlide {
  std::int64_t startMs = 0;
  std::string photo;
};

// A show's times as the renderer reckons them: frame k shows the moment k / fps.
struct PreviewTimes {
  std::vector<PreviewSlide> slides;  // in order, at least one
  std::int64_t lengthMs = 0;
  int fps = 30;
  std::int64_t frameCount = 1;
};

enum class PreviewKey { kSpace, kLeft, kRight, kHome, kEnd, kEscape };

// A toolkit's codes for the preview's keys.
struct PreviewKeyCodes {
  int space, left, right, home, end, escape;
};
// The preview's key for a key pressed, whatever the toolkit: none with Ctrl, Shift or Alt
// held (those combinations stay the controls' and the system's).
std::optional<PreviewKey> PreviewKeyOf(int code, bool modifierHeld, const PreviewKeyCodes& codes);

// The position slider runs over the show's length in milliseconds, a second an arrow's
// step and ten a page's.
inline constexpr int kSliderLineMs = 1000;
inline constexpr int kSliderPageMs = 10000;

// Play, pause and seek against a clock. Playing, the position runs with the clock from where
// it was set, and stops at the end of the show; frames that could not be drawn in time are
// skipped, the clock never waits for them.
class PreviewPlayer {
 public:
  // Starts paused at the show's start.
  PreviewPlayer(PreviewTimes times, PreviewClock& clock);

  const PreviewTimes& times() const { return times_; }
  bool playing();
  // Play from where it stands; at the show's end, from its start.
  void Play();
  void Pause();
  void TogglePlay();

  // The position now, from 0 to the show's length.
  double PositionMs();
  // The frame for this moment.
  std::int64_t FrameNow();
  std::int64_t FrameAtMs(double ms) const;
  std::size_t SlideNow();

  // Keep playing or stay paused, from the new place.
  void SeekMs(double ms);
  void PreviousSlide();
  void NextSlide();
  void ToStart();
  void ToEnd();

  enum class KeyResult { kHandled, kClose };
  KeyResult HandleKey(PreviewKey key);

  // "0:12 / 1:14"
  std::string TimeText();
  // "3 / 12  img_0003.jpg"
  std::string SlideText();

  // The window tells which frame it put on screen; while playing, frames passed over since
  // the one shown before count as skipped.
  void Shown(std::int64_t frame);
  std::int64_t framesSkipped() const { return skipped_; }

 private:
  std::size_t SlideAtMs(double ms) const;
  void Settle();

  PreviewTimes times_;
  PreviewClock& clock_;
  bool playing_ = false;
  double anchorPositionMs_ = 0;  // the position at anchorClockMs_
  double anchorClockMs_ = 0;
  std::int64_t lastShown_ = -1;
  std::int64_t skipped_ = 0;
};

}  // namespace merovane::form
