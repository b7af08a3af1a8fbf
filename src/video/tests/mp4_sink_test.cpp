#include "merovane/video/mp4_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "decoded_video.h"
#include "merovane/testing/fixtures.h"
#include "merovane/video/video_file.h"

namespace merovane {
namespace {

using testing::DecodedLuma;
using testing::DecodedSound;
using testing::MarkerFrame;
using testing::ProbeStream;
using testing::ReadFile;
using testing::TempDir;

// The luma plane without its row padding.
std::vector<std::uint8_t> PackedLuma(const Frame& frame) {
  std::vector<std::uint8_t> luma;
  const Frame::Plane& plane = frame.planes[0];
  for (int row = 0; row < plane.height; ++row) {
    const auto from = plane.bytes.begin() + row * plane.stride;
    luma.insert(luma.end(), from, from + plane.width);
  }
  return luma;
}

// Writes `frames` frames of a marker that moves `step` px a frame to the right.
void WriteMarkerVideo(const std::string& path, const VideoFormat& format, int frames,
                      const EncoderSettings& settings, double step = 0.5) {
  Mp4Sink sink(path, format, settings);
  for (int k = 0; k < frames; ++k)
    sink.Write(MarkerFrame(format.width, format.height, 40 + step * k, format.height / 2.0));
  sink.Finish();
}

struct StreamCase {
  int fps;
  int quality;
  int frames;
  const char* profile;
  const char* frameRate;
  const char* duration;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.fps << " fps, quality " << c.quality;
}

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, IsTaggedH264AtTheExactRateWithTheIndexFirst) {
  TempDir dir;
  const StreamCase& c = GetParam();
  const VideoFormat format{160, 120, c.fps};
  WriteMarkerVideo(dir / "out.mp4", format, c.frames, EncoderSettings{c.quality, {}});

  auto stream = ProbeStream(dir / "out.mp4", "v:0");
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["profile"], c.profile);
  EXPECT_EQ(stream["pix_fmt"], "yuv420p");
  EXPECT_EQ(stream["color_range"], "tv");
  EXPECT_EQ(stream["color_space"], "bt709");
  EXPECT_EQ(stream["color_transfer"], "bt709");
  EXPECT_EQ(stream["color_primaries"], "bt709");
  EXPECT_EQ(stream["width"], "160");
  EXPECT_EQ(stream["height"], "120");
  EXPECT_EQ(stream["nb_read_frames"], std::to_string(c.frames));
  EXPECT_EQ(stream["r_frame_rate"], c.frameRate);
  EXPECT_EQ(stream["avg_frame_rate"], c.frameRate);
  EXPECT_EQ(stream["duration"], c.duration);

  // The index (moov) comes before the media data (mdat).
  const std::string bytes = ReadFile(dir / "out.mp4");
  const std::size_t index = bytes.find("moov"), media = bytes.find("mdat");
  ASSERT_NE(index, std::string::npos);
  ASSERT_NE(media, std::string::npos);
  EXPECT_LT(index, media);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest,
                         ::testing::Values(StreamCase{30, 18, 45, "High", "30/1", "1.500000"},
                                           StreamCase{25, 30, 10, "High", "25/1", "0.400000"},
                                           StreamCase{120, 18, 60, "High", "120/1", "0.500000"},
                                           StreamCase{24, 0, 12, "High 4:4:4 Predictive", "24/1",
                                                      "0.500000"}));

// x264's own record of the settings it ran with (the SEI of the first frame), as key=value.
std::map<std::string, std::string> X264Settings(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const std::size_t sei = bytes.find("x264 - core");
  const std::size_t options = bytes.find("options: ", sei);
  if (sei == std::string::npos || options == std::string::npos) return {};
  std::istringstream text(bytes.substr(options + 9, bytes.find('\0', options) - options - 9));
  std::map<std::string, std::string> settings;
  for (std::string item; text >> item;) {
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) settings[item.substr(0, equals)] = item.substr(equals + 1);
  }
  return settings;
}

// Frame threads and a long lookahead would hold several times the memory a render may take,
// and x264 only warns of a setting it cannot read: what it ran with is read back.
TEST(Mp4SinkTest, EncodesInSlicesOnEveryCoreWithAShortLookahead) {
  // x264 gives each slice at least 4 rows of macroblocks: 7 slices at most at this height.
  const int slices = std::min(testing::UsableCores(), 480 / 16 / 4);
  for (const int quality : {18, 0}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    TempDir dir;
    WriteMarkerVideo(dir / "out.mp4", VideoFormat{640, 480, 30}, 24, EncoderSettings{quality, {}});
    auto settings = X264Settings(dir / "out.mp4");
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings["sliced_threads"], "1");
    EXPECT_EQ(settings["threads"], std::to_string(slices));
    EXPECT_EQ(settings["subme"], "7");  // preset medium's
    if (quality > 0) {
      EXPECT_EQ(settings["rc"], "crf");
      EXPECT_EQ(settings["rc_lookahead"], "16");
      EXPECT_EQ(settings["mbtree"], "1");
    } else {
      EXPECT_EQ(settings["qp"], "0");
    }
  }
}

TEST(Mp4SinkTest, QualityZeroKeepsTheLumaExactly) {
  TempDir dir;
  const VideoFormat format{96, 64, 30};
  WriteMarkerVideo(dir / "out.mp4", format, 8, EncoderSettings{0, {}}, 0.37);
  const auto decoded = DecodedLuma(dir / "out.mp4", 96, 64);
  ASSERT_EQ(decoded.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    const Frame frame = MarkerFrame(96, 64, 40 + 0.37 * k, 32);
    for (int row = 0; row < 64; ++row)
      for (int column = 0; column < 96; ++column)
        ASSERT_EQ(
            decoded[static_cast<std::size_t>(k)][static_cast<std::size_t>(row * 96 + column)],
            frame.planes[0].bytes[static_cast<std::size_t>(row * frame.planes[0].stride + column)])
            << "frame " << k << " at " << column << ", " << row;
  }
}

// A slow, steady pan must come out of the encoder as one: every frame a little further,
// none back, each where it was drawn to a small fraction of a pixel.
TEST(Mp4SinkTest, AMarkersSubPixelPathSurvivesTheDefaultQuality) {
  TempDir dir;
  const VideoFormat format{320, 160, 30};
  constexpr int kFrames = 90;
  constexpr double kStep = 0.13;
  WriteMarkerVideo(dir / "out.mp4", format, kFrames, EncoderSettings{}, kStep);
  const auto decoded = DecodedLuma(dir / "out.mp4", 320, 160);
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kFrames));
  double previous = -1, worst = 0, jitter = 0;
  std::vector<double> path;
  for (int k = 0; k < kFrames; ++k) {
    double x = 0, y = 0, drawnX = 0, drawnY = 0;
    testing::LumaCentroid(decoded[static_cast<std::size_t>(k)], 320, x, y);
    const Frame drawn = MarkerFrame(320, 160, 40 + kStep * k, 80);
    testing::LumaCentroid(PackedLuma(drawn), 320, drawnX, drawnY);
    worst = std::max(worst, std::abs(x - drawnX));
    EXPECT_GT(x, previous) << "frame " << k << " stepped back";
    EXPECT_NEAR(y, drawnY, 0.1) << "frame " << k;
    previous = x;
    path.push_back(x);
  }
  for (std::size_t k = 2; k < path.size(); ++k)
    jitter += std::abs(path[k] - 2 * path[k - 1] + path[k - 2]) / double(path.size() - 2);
  EXPECT_LT(worst, 0.1);
  EXPECT_LT(jitter, 0.05);  // px/frame²; whole-pixel steps of this pan give about 0.25
}

class MusicTest : public ::testing::Test {
 protected:
  // A 440 Hz tone at 44.1 kHz mono, at an eighth of full scale, `seconds` long, in a format of its
  // own.
  std::string Tone(const std::string& name, double seconds) {
    const std::string path = dir / name;
    testing::WriteTone(path, seconds);
    return path;
  }

  // Root mean square of the samples in [fromS, toS).
  static double Loudness(const std::vector<float>& sound, double fromS, double toS) {
    const auto from = static_cast<std::size_t>(fromS * 48000);
    const auto to = std::min(sound.size(), static_cast<std::size_t>(toS * 48000));
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(sound[i]) * sound[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
  }

  TempDir dir;
};

// 60 frames at 30 fps: a 2 s video whose show lasts 1.98 s, faded from 1.2 s.
TEST_F(MusicTest, IsPlayedFromItsStartFadedAndCutAtTheVideosEnd) {
#ifdef _WIN32
  // Nothing in the Windows build encodes Ogg; scripts/test-windows hands its decoders music.
  const std::string music = Tone("tone.wav", 5);
#else
  const std::string music = Tone("tone.ogg", 5);
#endif
  EncoderSettings settings;
  settings.music = MusicTrack{music, 1200, 1980};
  WriteMarkerVideo(dir / "out.mp4", VideoFormat{160, 120, 30}, 60, settings);

  auto audio = ProbeStream(dir / "out.mp4", "a:0");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["sample_rate"], "48000");
  EXPECT_NEAR(std::stod(audio["duration"]), 2.0, 0.03);
  const std::vector<float> sound = DecodedSound(dir / "out.mp4");
  EXPECT_NEAR(double(sound.size()) / 48000, 2.0, 0.03);
  const double full = Loudness(sound, 0.1, 1.1);
  EXPECT_GT(full, 0.05);  // the tone's own level is 1/8
  // The fade falls step by step: each tenth of a second quieter than the one before.
  double last = full;
  for (double at = 1.25; at < 1.9; at += 0.1) {
    const double now = Loudness(sound, at, at + 0.1);
    EXPECT_LT(now, last * 0.97) << "at " << at << " s";
    last = now;
  }
  EXPECT_NEAR(Loudness(sound, 1.55, 1.65), full * (1980 - 1600) / 780.0, full * 0.08);
  EXPECT_LT(Loudness(sound, 1.985, 2.0), full * 0.02);
}

TEST_F(MusicTest, AShorterTrackEndsInSilence) {
  const std::string music = Tone("short.wav", 0.5);
  EncoderSettings settings;
  settings.music = MusicTrack{music, 1900, 2000};
  WriteMarkerVideo(dir / "out.mp4", VideoFormat{160, 120, 30}, 60, settings);
  const std::vector<float> sound = DecodedSound(dir / "out.mp4");
  EXPECT_NEAR(double(sound.size()) / 48000, 2.0, 0.03);
  EXPECT_GT(Loudness(sound, 0.1, 0.45), 0.05);
  EXPECT_LT(Loudness(sound, 0.6, 1.9), 0.001);
}

TEST_F(MusicTest, AFileWithoutSoundIsRefusedBeforeAnyFrame) {
  testing::WriteFile(dir / "notes.txt", std::string("no sound in here"));
  EncoderSettings settings;
  settings.music = MusicTrack{dir / "notes.txt", 0, 1000};
  for (const std::string& music : {dir / "notes.txt", dir / "missing.mp3"}) {
    settings.music->path = music;
    EXPECT_THROW(Mp4Sink(dir / "out.mp4", VideoFormat{160, 120, 30}, settings), VideoError)
        << music;
  }
  EXPECT_EQ(testing::FolderEntries(dir.path()), (std::vector<std::string>{"notes.txt"}));
}

TEST(Mp4SinkTest, RefusesFramesAndFormatsThatDoNotFit) {
  TempDir dir;
  EXPECT_THROW(Mp4Sink(dir / "a.mp4", VideoFormat{161, 120, 30}, {}), VideoError);
  EXPECT_THROW(Mp4Sink(dir / "a.mp4", VideoFormat{160, 120, 0}, {}), VideoError);
  EXPECT_THROW(Mp4Sink(dir / "a.mp4", VideoFormat{160, 120, 30}, EncoderSettings{52, {}}),
               VideoError);
  Mp4Sink sink(dir / "a.mp4", VideoFormat{160, 120, 30}, {});
  EXPECT_THROW(sink.Write(MarkerFrame(162, 120, 10, 10)), VideoError);
  Frame rgb = MarkerFrame(160, 120, 10, 10);
  rgb.layout = PixelLayout::Rgb24;
  EXPECT_THROW(sink.Write(rgb), VideoError);
  Frame cut = MarkerFrame(160, 120, 10, 10);
  cut.planes[2].bytes.resize(10);
  EXPECT_THROW(sink.Write(cut), VideoError);
}

TEST(EncodeVideoFileTest, DrawsEveryFrameInOrderAndReportsProgress) {
  TempDir dir;
  std::vector<std::int64_t> drawn, reported;
  VideoOptions options;
  options.format = VideoFormat{160, 120, 30};
  const VideoSummary summary = EncodeVideoFile(
      dir / "out.mp4", VideoTiming{12, 390, 0},
      [&](std::int64_t index, Frame& frame) {
        drawn.push_back(index);
        frame = MarkerFrame(160, 120, 20 + double(index), 60);
      },
      options,
      [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, 12);
        reported.push_back(done);
        return true;
      });
  EXPECT_EQ(summary.frames, 12);
  EXPECT_EQ(summary.lengthMs, 390);
  std::vector<std::int64_t> expected;
  for (std::int64_t k = 0; k <= 12; ++k) expected.push_back(k);
  EXPECT_EQ(reported, expected);
  expected.pop_back();
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(ProbeStream(dir / "out.mp4", "v:0")["nb_read_frames"], "12");
}

}  // namespace
}  // namespace merovane
