#include "merovane/video/mp4_sink.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "decoded_video.h"
#include "merovane/testing/fixtures.h"
#include "merovane/video/video_file.h"

namespace merovane {
namespace {

#ifndef _WIN32
using testing::CommandOutput;
#endif
using testing::DecodedLuma;
using testing::DecodedSound;
using testing::MarkerFrame;
using testing::ProbeStream;
#ifndef _WIN32
using testing::Quoted;
#endif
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

int UsableCores() {
#ifdef __linux__
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return CPU_COUNT(&cpus);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The encoder runs as libx264 does from ffmpeg at the same preset and rate factor: x264's
// frame threads, one and a half a core, and the preset's lookahead. x264 only warns of a
// setting it cannot read, so what it ran with is read back from the stream.
TEST(Mp4SinkTest, EncodesAtX264sOwnSettingsForThePresetAsFfmpegDoes) {
  TempDir dir;
  WriteMarkerVideo(dir / "out.mp4", VideoFormat{640, 480, 30}, 24, EncoderSettings{18, {}});
  auto settings = X264Settings(dir / "out.mp4");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings["sliced_threads"], "0");
  EXPECT_EQ(settings["threads"], std::to_string(std::max(1, UsableCores() * 3 / 2)));
  EXPECT_EQ(settings["rc"], "crf");
  EXPECT_EQ(settings["rc_lookahead"], "40");
  EXPECT_EQ(settings["subme"], "7");

#ifndef _WIN32  // no ffmpeg to start under Wine
  CommandOutput(
      "ffmpeg -v error -f lavfi -i color=gray:s=640x480:r=30 -frames:v 24 "
      "-pix_fmt yuv420p -c:v libx264 -preset medium -crf 18 -y " +
      Quoted(dir / "ffmpeg.mp4"));
  auto ffmpegs = X264Settings(dir / "ffmpeg.mp4");
  ASSERT_FALSE(ffmpegs.empty());
  for (const auto& [key, value] : ffmpegs) EXPECT_EQ(settings[key], value) << key;
  EXPECT_EQ(settings.size(), ffmpegs.size());
#endif
}

TEST(Mp4SinkTest, LosslessIsConstantQuantiserZero) {
  TempDir dir;
  WriteMarkerVideo(dir / "out.mp4", VideoFormat{160, 120, 30}, 4, EncoderSettings{0, {}});
  auto settings = X264Settings(dir / "out.mp4");
  EXPECT_EQ(settings["rc"], "cqp");
  EXPECT_EQ(settings["qp"], "0");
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
  // Nothing in the Windows build encodes Ogg; windows_video_cli_tests hands it every kind.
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

#ifndef _WIN32  // its parts are encoded by ffmpeg, which cannot be started under Wine

// Sound files joined end to end whose rate and channels change midway: each part is heard
// at its own pitch, for as long as it lasts.
struct JoinedCase {
  const char* name;
  const char* extension;
  const char* codec;
  int firstRate, firstChannels;
  int secondRate, secondChannels;
};

void PrintTo(const JoinedCase& c, std::ostream* out) {
  *out << c.name;
}

class JoinedMusicTest : public MusicTest, public ::testing::WithParamInterface<JoinedCase> {
 protected:
  std::string Part(const std::string& name, int frequency, int rate, int channels) {
    const std::string path = dir / name;
    CommandOutput("ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                  ":sample_rate=" + std::to_string(rate) + ":duration=1.2 -ac " +
                  std::to_string(channels) + " -c:a " + GetParam().codec + " -y " + Quoted(path));
    return path;
  }

  // The tone's frequency in [fromS, toS), from its zero crossings.
  static double Pitch(const std::vector<float>& sound, double fromS, double toS) {
    int crossings = 0;
    const auto from = static_cast<std::size_t>(fromS * 48000);
    const auto to = std::min(sound.size(), static_cast<std::size_t>(toS * 48000));
    for (std::size_t i = from + 1; i < to; ++i)
      if ((sound[i - 1] < 0) != (sound[i] < 0)) ++crossings;
    return crossings / 2.0 / (toS - fromS);
  }
};

TEST_P(JoinedMusicTest, IsResampledPartByPart) {
  const JoinedCase& c = GetParam();
  const std::string ext = c.extension;
  const std::string joined = dir / ("joined" + ext);
  testing::WriteFile(joined,
                     ReadFile(Part("first" + ext, 660, c.firstRate, c.firstChannels)) +
                         ReadFile(Part("second" + ext, 440, c.secondRate, c.secondChannels)));
  EncoderSettings settings;
  settings.music = MusicTrack{joined, 3000, 3000};
  WriteMarkerVideo(dir / "out.mp4", VideoFormat{160, 120, 30}, 75, settings);

  const std::vector<float> sound = DecodedSound(dir / "out.mp4");
  EXPECT_NEAR(double(sound.size()) / 48000, 2.5, 0.03);
  EXPECT_GT(Loudness(sound, 0.2, 1.0), 0.05);
  EXPECT_GT(Loudness(sound, 1.5, 2.2), 0.05);
  EXPECT_NEAR(Pitch(sound, 0.2, 1.0), 660, 10);
  EXPECT_NEAR(Pitch(sound, 1.5, 2.2), 440, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Joined, JoinedMusicTest,
    ::testing::Values(JoinedCase{"Mp3StereoThenMono", ".mp3", "libmp3lame", 22050, 2, 44100, 1},
                      JoinedCase{"Mp3MonoThenStereo", ".mp3", "libmp3lame", 44100, 1, 24000, 2},
                      JoinedCase{"AdtsStereoThenMono", ".aac", "aac", 22050, 2, 44100, 1},
                      JoinedCase{"AdtsMonoThenStereo", ".aac", "aac", 48000, 1, 32000, 2}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// Music that would make FFmpeg open further files or addresses, or wait for a writer:
// refused at once, in words that say why, and nothing is written.
struct RefusedMusicCase {
  const char* name;
  const char* file;
  const char* contents;  // nullptr: a FIFO
  const char* complaint;
};

void PrintTo(const RefusedMusicCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedMusicTest : public MusicTest,
                         public ::testing::WithParamInterface<RefusedMusicCase> {};

TEST_P(RefusedMusicTest, IsNotFollowed) {
  const RefusedMusicCase& c = GetParam();
  Tone("tone.mp3", 2);
  const std::string music = dir / c.file;
  if (c.contents != nullptr) {
    testing::WriteFile(music, std::string(c.contents));
  } else {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs here";
#else
    ASSERT_EQ(::mkfifo(music.c_str(), 0600), 0);
#endif
  }
  EncoderSettings settings;
  settings.music = MusicTrack{music, 0, 1000};
  try {
    Mp4Sink sink(dir / "out.mp4", VideoFormat{160, 120, 30}, settings);
    ADD_FAILURE() << "taken";
  } catch (const VideoError& error) {
#ifdef _WIN32
    // The Windows build's FFmpeg has no playlist or list demuxers: to it these hold no sound.
    EXPECT_EQ(error.what(), "Music file " + music + " holds no sound that can be read");
#else
    EXPECT_EQ(error.what(), "Music file " + music + c.complaint);
#endif
  }
  EXPECT_EQ(testing::FolderEntries(dir.path()), (std::vector<std::string>{c.file, "tone.mp3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedMusicTest,
    ::testing::Values(RefusedMusicCase{"HlsPlaylist", "list.m3u8",
                                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ntone.mp3\n"
                                       "#EXT-X-ENDLIST\n",
                                       " is not a sound file but Apple HTTP Live Streaming"
                                       "; playlists and lists of files are not followed"},
                      RefusedMusicCase{"HlsPlaylistOfAnAddress", "list.m3u8",
                                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                                       "http://127.0.0.1:9/tone.mp3\n#EXT-X-ENDLIST\n",
                                       " is not a sound file but Apple HTTP Live Streaming"
                                       "; playlists and lists of files are not followed"},
                      RefusedMusicCase{"ConcatList", "list.ffconcat",
                                       "ffconcat version 1.0\nfile tone.mp3\n",
                                       " is not a sound file but Virtual concatenation script"
                                       "; playlists and lists of files are not followed"},
                      RefusedMusicCase{"Fifo", "fifo.mp3", nullptr, " is not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop asked at any point of opening the encoder and the music, FFmpeg's reading of the
// music included, ends the opening as stopped, and leaves nothing.
TEST_F(MusicTest, AStopAskedWhileOpeningIsHeardWhereverItFalls) {
  const std::string music = Tone("tone.mp3", 3);
  EncoderSettings settings;
  settings.music = MusicTrack{music, 0, 1000};
  int asked = 0;
  Mp4Sink(dir / "out.mp4", VideoFormat{160, 120, 30}, settings, [&] {
    ++asked;
    return false;
  });
  ASSERT_GT(asked, 0);
  for (int stopAt = 1; stopAt <= asked; ++stopAt) {
    SCOPED_TRACE("stopped at " + std::to_string(stopAt) + " of " + std::to_string(asked));
    TempDir out;
    int calls = 0;
    EXPECT_THROW(Mp4Sink(out / "out.mp4", VideoFormat{160, 120, 30}, settings,
                         [&] { return ++calls >= stopAt; }),
                 VideoStopped);
    EXPECT_EQ(calls, stopAt);
    EXPECT_TRUE(testing::FolderEntries(out.path()).empty());
  }
}

struct SizeCase {
  int width;
  int height;
  bool fits;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height;
}

class SizeTest : public ::testing::TestWithParam<SizeCase> {};

// At most H.264's largest frame, 139264 macroblocks, and 16384 pixels along a side.
TEST_P(SizeTest, FitsH264sLargestFrame) {
  EXPECT_EQ(FitsH264Level(GetParam().width, GetParam().height), GetParam().fits);
  if (!GetParam().fits) {
    TempDir dir;
    EXPECT_THROW(Mp4Sink(dir / "a.mp4", VideoFormat{GetParam().width, GetParam().height, 30}, {}),
                 VideoError);
    EXPECT_TRUE(testing::FolderEntries(dir.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest,
                         ::testing::Values(SizeCase{8192, 4320, true}, SizeCase{8704, 4096, true},
                                           SizeCase{8704, 4112, false}, SizeCase{8706, 4096, false},
                                           SizeCase{16384, 2176, true},
                                           SizeCase{16384, 2192, false}, SizeCase{16384, 16, true},
                                           SizeCase{16400, 16, false}, SizeCase{16, 16400, false},
                                           SizeCase{1440, 1080, true}));

// The longest sides accepted are ones x264 itself takes.
TEST(Mp4SinkTest, EncodesTheLongestSidesAccepted) {
  for (const VideoFormat format : {VideoFormat{16384, 16, 30}, VideoFormat{16, 16384, 30}}) {
    TempDir dir;
    Mp4Sink sink(dir / "a.mp4", format, {});
    sink.Write(MarkerFrame(format.width, format.height, 8, 8));
    sink.Finish();
    EXPECT_EQ(ProbeStream(dir / "a.mp4", "v:0")["width"], std::to_string(format.width));
  }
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
  // Asked at 0 while the encoder opens, however often that is, then once after each frame.
  const auto firstFrame =
      std::find_if(reported.begin(), reported.end(), [](auto done) { return done != 0; });
  EXPECT_NE(firstFrame, reported.begin());
  std::vector<std::int64_t> expected;
  for (std::int64_t k = 1; k <= 12; ++k) expected.push_back(k);
  EXPECT_EQ(std::vector<std::int64_t>(firstFrame, reported.end()), expected);
  for (std::int64_t& k : expected) --k;
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(ProbeStream(dir / "out.mp4", "v:0")["nb_read_frames"], "12");
}

// Stopped at its first question, the render draws nothing and leaves nothing.
TEST(EncodeVideoFileTest, StoppedBeforeTheEncoderIsOpenDrawsNothing) {
  TempDir dir;
  VideoOptions options;
  options.format = VideoFormat{160, 120, 30};
  int asked = 0, drawn = 0;
  EXPECT_THROW(EncodeVideoFile(
                   dir / "out.mp4", VideoTiming{12, 390, 0},
                   [&](std::int64_t, Frame& frame) {
                     ++drawn;
                     frame = MarkerFrame(160, 120, 20, 60);
                   },
                   options,
                   [&](std::int64_t, std::int64_t) {
                     ++asked;
                     return false;
                   }),
               VideoStopped);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(drawn, 0);
  EXPECT_TRUE(testing::FolderEntries(dir.path()).empty());
}

}  // namespace
}  // namespace merovane
