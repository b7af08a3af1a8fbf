#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "merovane/render/frame.h"
#include "merovane/render/frame_sink.h"

namespace merovane {

// Music laid under a video: played from its start, faded out linearly from fadeFromMs to
// fadeToMs (silent after), cut at the video's end; a shorter track ends in silence.
struct MusicTrack {
  std::string path;
  std::int64_t fadeFromMs = 0;
  std::int64_t fadeToMs = 0;
};

class ExitCleanup;

struct EncoderSettings {
  int quality = 18;  // x264's constant rate factor; 0 is lossless
  std::optional<MusicTrack> music;
  ExitCleanup* cleanup = nullptr;  // told of the temporary, where the process may end at once
};

// Asked between the steps of opening the encoder and the music, and by FFmpeg while it reads
// the music meanwhile; true stops the opening with VideoStopped.
using StopRequested = std::function<bool()>;

// The largest frame made: H.264's largest (level 6.2), 139264 macroblocks of 16 x 16 pixels,
// with neither side over x264's own limit of 16384 pixels (the level alone would allow 16880).
inline constexpr int kMaxFrameMacroblocks = 139264;
inline constexpr int kMaxSidePixels = 16384;
bool FitsH264Level(int width, int height);

// A video that cannot be made; the text is the user's.
class VideoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes H.264 (x264, preset medium, every core) in MP4 with its index at the front, tagged
// BT.709 limited range. Frames are BT.709 limited-range 4:2:0 of the format's size. The video
// goes into a hidden temporary beside `path` and takes its name only in Finish(), once
// complete and flushed; destroyed before, it leaves `path` as it was and removes the
// temporary. The constructor refuses a `path` that could not be replaced (IoError), a size
// H.264 does not allow and music it cannot read (VideoError), before any frame is drawn.
// Music is read from a file by name alone: a playlist or any other kind of file that names
// further files or addresses is refused rather than followed.
class Mp4Sink final : public FrameSink {
 public:
  Mp4Sink(const std::string& path, const VideoFormat& format, const EncoderSettings& settings,
          const StopRequested& stopRequested = {});
  ~Mp4Sink() override;
  Mp4Sink(const Mp4Sink&) = delete;
  Mp4Sink& operator=(const Mp4Sink&) = delete;

  void Write(const Frame& frame) override;
  void Finish() override;

  std::int64_t FramesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace merovane
