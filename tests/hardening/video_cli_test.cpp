// merovane-cli --video as a separate process: stopped by a signal or killed part way, it
// keeps the old video, and what a killed run leaves the next run removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane {
namespace {

using testing::EncodeJpeg;
using testing::FolderEntries;
using testing::Pixels;
using testing::ReadFile;
using testing::SpawnedProgram;
using testing::TempDir;
using testing::WriteFile;

Pixels Gradient(int width, int height) {
  Pixels pixels{width, height, 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.samples.insert(pixels.samples.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                                   static_cast<std::uint8_t>(y * 255 / height),
                                                   static_cast<std::uint8_t>((x + y) % 256)});
  return pixels;
}

std::vector<std::string> VideoTemporaries(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : FolderEntries(folder)) {
    if (name.starts_with(".show.mp4.") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

// One cell of a show file, CR LF ended.
std::string ShowCell(int index, const std::string& image, int timeMs, int transitionMs) {
  const std::string cell = "cell[" + std::to_string(index) + "].";
  return cell + "image=" + image + "\r\n" + cell + "zoom=10000\r\n" + cell + "zoomEnd=12000\r\n" +
         cell + "offsetX=0\r\n" + cell + "offsetY=0\r\n" + cell + "offsetEndX=0\r\n" + cell +
         "offsetEndY=0\r\n" + cell + "time=" + std::to_string(timeMs) + "\r\n" + cell +
         "transTime=" + std::to_string(transitionMs) + "\r\n";
}

// Opens a FIFO for writing and closes it again, over and over: a program stuck opening it
// for reading then goes on and reads it empty, so a test of a FIFO that should have been
// refused fails rather than hangs.
class FifoReleaser {
 public:
  explicit FifoReleaser(std::string path)
      : path_(std::move(path)), thread_([this] {
          while (!done_.load()) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FifoReleaser() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Whether `signal` sent to the process `pid` is still waiting to be taken.
bool SignalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("ShdPnd:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
  }
  return false;
}

// Whether the process `pid` holds `path` open.
bool HoldsOpen(pid_t pid, const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(path, error);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(entry.path(), unread) == wanted && !unread) return true;
  }
  return false;
}

class VideoCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(photos());
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      WriteFile((photos() / name).string(), EncodeJpeg(Gradient(400, 300)));
  }
  std::filesystem::path photos() const { return dir.path() / "photos"; }
  std::string Video() const { return dir / "show.mp4"; }
  std::string Log() const { return dir / "log"; }

  int Run(const std::vector<std::string>& arguments) {
    SpawnedProgram program(MEROVANE_CLI, arguments, Log());
    return program.Wait();
  }

  // Waits until the render has made its temporary, written or not.
  void WaitForTemporary() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!VideoTemporaries(dir.path()).empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "no temporary appeared: " << ReadFile(Log());
  }

  // Waits until the render has written part of its video.
  void WaitForPartVideo() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : VideoTemporaries(dir.path())) {
        std::error_code error;
        if (std::filesystem::file_size(dir.path() / name, error) > 0 && !error) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "no part video appeared: " << ReadFile(Log());
  }

  TempDir dir;
};

TEST_F(VideoCliTest, RendersTheShowItWritesAndSaysTheVideosLength) {
  ASSERT_EQ(Run({"--video", Video(), "--size", "320x240", "--fps", "10", "--delay", "1", "--seed",
                 "5", photos().string()}),
            0)
      << ReadFile(Log());
  // Three slides of 2 s transition and 1 s alone, then the last one's 2 s fade to black.
  EXPECT_EQ(ReadFile(Log()),
            "3 фотографий добавлено в презентацию my.psh\n" + Video() + ": 0:11.0, 110 frames\n");
  EXPECT_EQ(ReadFile(Video()).substr(4, 4), "ftyp");
  EXPECT_TRUE(std::filesystem::exists(photos() / "my.psh"));
}

TEST_F(VideoCliTest, AShowFileIsRenderedAsItStandsAndNothingElseIsWritten) {
  WriteFile((photos() / "Trip.PSH").string(),
            "title=Trip\r\ncell[0].image=b.jpg\r\ncell[0].zoom=10000\r\ncell[0].zoomEnd=12000\r\n"
            "cell[0].offsetX=0\r\ncell[0].offsetY=0\r\ncell[0].offsetEndX=500\r\n"
            "cell[0].offsetEndY=0\r\ncell[0].time=500\r\ncell[0].transTime=250\r\n");
  const auto before = FolderEntries(photos());
  ASSERT_EQ(Run({"--video", Video(), "--size", "160x120", (photos() / "Trip.PSH").string()}), 0)
      << ReadFile(Log());
  EXPECT_EQ(ReadFile(Log()), Video() + ": 0:01.0, 30 frames\n");
  EXPECT_EQ(FolderEntries(photos()), before);

  WriteFile((photos() / "bad.psh").string(),
            std::string("title=x\ncell[0].image=a.jpg\nnonsense\n"));
  EXPECT_EQ(Run({"--video", Video(), (photos() / "bad.psh").string()}), 1);
  EXPECT_EQ(ReadFile(Log()),
            "Line 3 of " + (photos() / "bad.psh").string() + " is not a key=value line.\n");
}

// A show moved from where it was made names its photos by absolute paths or from a folder
// beside its own: they are read where they are.
TEST_F(VideoCliTest, AShowsPhotosMayLieOutsideItsFolder) {
  std::filesystem::create_directory(dir.path() / "shows");
  const std::string show = dir / "shows/trip.psh";
  WriteFile(show, ShowCell(0, "../photos/a.jpg", 500, 250) +
                      ShowCell(1, (photos() / "b.jpg").string(), 500, 250));
  ASSERT_EQ(Run({"--video", Video(), "--size", "160x120", show}), 0) << ReadFile(Log());
  EXPECT_EQ(ReadFile(Log()), Video() + ": 0:01.8, 53 frames\n");
  EXPECT_EQ(ReadFile(Video()).substr(4, 4), "ftyp");
}

// Times of 0 or below add up to no frame: refused before the video is made.
TEST_F(VideoCliTest, AShowOfNoLengthIsAnErrorAndWritesNoVideo) {
  const std::string show = (photos() / "still.psh").string();
  WriteFile(show, ShowCell(0, "a.jpg", 0, 0) + ShowCell(1, "b.jpg", -500, -1));
  EXPECT_EQ(Run({"--video", Video(), "--size", "160x120", show}), 1);
  EXPECT_EQ(ReadFile(Log()),
            "The show lasts no time: its slides' times and transitions add up to 0.\n");
  EXPECT_FALSE(std::filesystem::exists(Video()));
  EXPECT_TRUE(VideoTemporaries(dir.path()).empty());
}

// A photo's name that would act on the terminal is refused naming its line, and the show's
// own name, echoed, has its control bytes written out.
TEST_F(VideoCliTest, ControlBytesInNamesNeverReachTheTerminal) {
  const std::string show = (photos() / "trip\x1b[2J.psh").string();
  WriteFile(show, ShowCell(0, "\x1b]0;owned\x07a.jpg", 500, 250));
  EXPECT_EQ(Run({"--video", Video(), "--size", "160x120", show}), 1);
  EXPECT_EQ(ReadFile(Log()), "Line 1 of " + (photos() / "trip\\x1b[2J.psh").string() +
                                 " names a photo with a control character.\n");
  EXPECT_FALSE(std::filesystem::exists(Video()));
}

TEST_F(VideoCliTest, AFifoGivenAsTheShowIsRefusedAtOnce) {
  const std::string show = (photos() / "pipe.psh").string();
  ASSERT_EQ(::mkfifo(show.c_str(), 0600), 0);
  const FifoReleaser releaser(show);
  EXPECT_EQ(Run({"--video", Video(), show}), 1);
  EXPECT_EQ(ReadFile(Log()), "Cannot open file " + show + ": it is not a regular file.\n");
  EXPECT_FALSE(std::filesystem::exists(Video()));
}

struct UnreadablePhotoCase {
  const char* name;
  bool fifo;          // made as a FIFO in the photos' folder, else an existing device
  const char* image;  // as the show names it
};

void PrintTo(const UnreadablePhotoCase& c, std::ostream* out) {
  *out << c.name;
}

class UnreadablePhotoTest : public VideoCliTest,
                            public ::testing::WithParamInterface<UnreadablePhotoCase> {};

// Named as a show's photo, what is not a regular file is refused when its slide is due,
// never read or waited on.
TEST_P(UnreadablePhotoTest, IsRefusedAtOnce) {
  if (GetParam().fifo) {
    ASSERT_EQ(::mkfifo((photos() / GetParam().image).c_str(), 0600), 0);
  }
  const FifoReleaser releaser((photos() / GetParam().image).string());
  const std::string show = (photos() / "trip.psh").string();
  WriteFile(show, ShowCell(0, "a.jpg", 500, 250) + ShowCell(1, GetParam().image, 500, 250));
  EXPECT_EQ(Run({"--video", Video(), "--size", "160x120", show}), 1);
  EXPECT_EQ(ReadFile(Log()), std::string("Cannot open photo ") + GetParam().image +
                                 " of slide 2: it is not a regular file.\n");
  EXPECT_FALSE(std::filesystem::exists(Video()));
  EXPECT_TRUE(VideoTemporaries(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Photos, UnreadablePhotoTest,
                         ::testing::Values(UnreadablePhotoCase{"Fifo", true, "pipe.jpg"},
                                           UnreadablePhotoCase{"Device", false, "/dev/zero"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoCliTest, AReadOnlyVideoIsRefusedAndKept) {
  WriteFile(Video(), std::string("the old video"));
  std::filesystem::permissions(Video(), std::filesystem::perms::owner_read);
  EXPECT_EQ(Run({"--video", Video(), photos().string()}), 1);
  EXPECT_NE(ReadFile(Log()).find("File access denied.\n"), std::string::npos) << ReadFile(Log());
  EXPECT_EQ(ReadFile(Video()), "the old video");
  EXPECT_TRUE(VideoTemporaries(dir.path()).empty());
}

// Makes a sound file with ffmpeg: a tone of `frequency` Hz at `rate`, `channels` channels.
std::string Tone(const std::filesystem::path& path, int frequency, int rate, int channels) {
  const std::string command =
      "ffmpeg -v error -nostdin -f lavfi -i sine=frequency=" + std::to_string(frequency) +
      ":sample_rate=" + std::to_string(rate) + ":duration=2 -ac " + std::to_string(channels) +
      " -c:a libmp3lame -y '" + path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(path.string());
}

enum class Music { JoinedForms, Damaged, Playlist };

struct MusicCase {
  const char* name;
  Music music;
  int exitCode;
  const char* complaint;  // the error's end, after the music's name; nullptr where none
};

void PrintTo(const MusicCase& c, std::ostream* out) {
  *out << c.name;
}

class MusicRunTest : public VideoCliTest, public ::testing::WithParamInterface<MusicCase> {};

// Odd music through the whole program: a file whose sound changes form midway and a damaged
// one play, a playlist is refused in the program's words, and no line of FFmpeg's own log
// reaches the terminal.
TEST_P(MusicRunTest, IsToldInTheProgramsOwnWords) {
  const std::filesystem::path music = dir.path() / "music.mp3";
  const std::string stereo = Tone(dir.path() / "stereo.mp3", 660, 22050, 2);
  const std::string mono = Tone(dir.path() / "mono.mp3", 440, 44100, 1);
  switch (GetParam().music) {
    case Music::JoinedForms:
      WriteFile(music.string(), stereo + mono);
      break;
    case Music::Damaged:
      WriteFile(music.string(), mono.substr(0, mono.size() / 2) + std::string(3000, '\x5a') +
                                    mono.substr(mono.size() / 2));
      break;
    case Music::Playlist:
      WriteFile(music.string(), std::string("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                                            "mono.mp3\n#EXT-X-ENDLIST\n"));
      break;
  }
  const int exitCode = Run({"--video", Video(), "--size", "320x240", "--fps", "10", "--delay", "1",
                            "--seed", "5", "--music", music.string(), photos().string()});
  EXPECT_EQ(exitCode, GetParam().exitCode) << ReadFile(Log());
  std::string expected = "3 фотографий добавлено в презентацию my.psh\n";
  if (GetParam().complaint == nullptr)
    expected += Video() + ": 0:11.0, 110 frames\n";
  else
    expected += "Music file " + music.string() + GetParam().complaint + "\n";
  EXPECT_EQ(ReadFile(Log()), expected);
  EXPECT_TRUE(VideoTemporaries(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Music, MusicRunTest,
    ::testing::Values(MusicCase{"JoinedForms", Music::JoinedForms, 0, nullptr},
                      MusicCase{"Damaged", Music::Damaged, 0, nullptr},
                      MusicCase{"Playlist", Music::Playlist, 1,
                                " is not a sound file but Apple HTTP Live Streaming; playlists "
                                "and lists of files are not followed."}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  int signal;
  int exitCode;  // -signal where the signal ends the program
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class StoppedRenderTest : public VideoCliTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRenderTest, KeepsTheOldVideo) {
  WriteFile(Video(), std::string("the old video"));
  {
    SpawnedProgram program(
        MEROVANE_CLI, {"--video", Video(), "--size", "640x480", "--delay", "20", photos().string()},
        Log());
    WaitForPartVideo();
    program.Signal(GetParam().signal);
    EXPECT_EQ(program.Wait(), GetParam().exitCode) << ReadFile(Log());
  }
  EXPECT_EQ(ReadFile(Video()), "the old video");
  if (GetParam().signal == SIGKILL) {
    // Killed, it could take nothing away; the next render into the folder does.
    ASSERT_EQ(VideoTemporaries(dir.path()).size(), 1u);
    ASSERT_EQ(Run({"--video", Video(), "--size", "160x120", "--delay", "0", photos().string()}), 0)
        << ReadFile(Log());
    EXPECT_EQ(ReadFile(Video()).substr(4, 4), "ftyp");
  } else {
    EXPECT_NE(ReadFile(Log()).find("The video was stopped.\n"), std::string::npos)
        << ReadFile(Log());
  }
  EXPECT_TRUE(VideoTemporaries(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRenderTest,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, 128 + SIGINT},
                                           StopCase{"Terminated", SIGTERM, 128 + SIGTERM},
                                           StopCase{"Killed", SIGKILL, -SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SecondStopCase {
  const char* name;
  int second;  // the signal after the first Ctrl-C
};

void PrintTo(const SecondStopCase& c, std::ostream* out) {
  *out << c.name;
}

class SecondStopTest : public VideoCliTest, public ::testing::WithParamInterface<SecondStopCase> {};

// The first slide's photo declares 65500 x 65500 pixels in a few hundred bytes: within what one
// photo may cost, its decode takes seconds, during which the run does not look at the stop.
// The first Ctrl-C only asks; the second ends the program, which takes its temporary away and
// leaves the old video.
TEST_P(SecondStopTest, EndsABlockedRunAtOnceLeavingTheOldVideo) {
  WriteFile(Video(), std::string("the old video"));
  WriteFile((photos() / "a.jpg").string(),
            testing::MakeJpeg({65500, 65500, testing::JpegKind::kBaseline}));
  SpawnedProgram program(MEROVANE_CLI, {"--video", Video(), "--size", "160x120", photos().string()},
                         Log());
  WaitForTemporary();
  // Its decoding has begun once the photo is open; nothing ends the run before it is done.
  const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!HoldsOpen(program.pid(), photos() / "a.jpg") && std::chrono::steady_clock::now() < opened)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(HoldsOpen(program.pid(), photos() / "a.jpg")) << ReadFile(Log());
  program.Signal(SIGINT);
  // Two of one signal sent together are taken as one: the first must be taken first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (SignalPending(program.pid(), SIGINT) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  program.Signal(GetParam().second);
  const std::optional<int> status = program.WaitAtMost(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running after the second signal: " << ReadFile(Log());
  EXPECT_EQ(*status, 128 + GetParam().second) << ReadFile(Log());
  // Ended by the second signal, not by the first once the decode was done.
  EXPECT_EQ(ReadFile(Log()).find("The video was stopped."), std::string::npos) << ReadFile(Log());
  EXPECT_EQ(ReadFile(Video()), "the old video");
  EXPECT_TRUE(VideoTemporaries(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondStopTest,
                         ::testing::Values(SecondStopCase{"CtrlCTwice", SIGINT},
                                           SecondStopCase{"CtrlCThenTerminated", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merovane
