// merovane-cli.exe --video as a user runs it: handed to merovane-video.exe beside it, with
// Windows paths and names in Cyrillic, music of every kind it reads, bad input refused with
// the old video kept, Ctrl-C stopping the render with nothing left behind.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "decoded_video.h"
#include "merovane/platform/child_process.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane {
namespace {

namespace fs = std::filesystem;
using testing::EncodeJpeg;
using testing::Pixels;
using testing::TempDir;

fs::path CliProgram() {
  return fs::path(MEROVANE_CLI_EXE).make_preferred();
}

// A path as the program's narrow calls take it, in the system's code page.
std::string Ansi(const fs::path& path) {
  const std::wstring& wide = path.native();
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

Pixels Gradient(int width, int height) {
  Pixels pixels{width, height, 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.samples.insert(pixels.samples.end(), {static_cast<std::uint8_t>(x * 255 / width),
                                                   static_cast<std::uint8_t>(y * 255 / height),
                                                   static_cast<std::uint8_t>((x + y) % 256)});
  return pixels;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << path;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::wstring> Entries(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasVideoTemporary(const fs::path& folder, const std::wstring& video) {
  for (const std::wstring& name : Entries(folder)) {
    if (name.starts_with(L"." + video + L".") && name.ends_with(L".tmp")) return true;
  }
  return false;
}

// merovane-cli.exe started on this console with its output and errors in `log`.
class Program {
 public:
  Program(const fs::path& program, const std::vector<std::wstring>& arguments,
          const fs::path& log) {
    std::wstring command = QuotedCommandLineArgument(program.wstring());
    for (const std::wstring& argument : arguments)
      command += L" " + QuotedCommandLineArgument(argument);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    log_ = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(log_, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log_;
    startup.hStdError = log_;
    const bool started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &process_) != 0;
    EXPECT_TRUE(started) << "cannot start " << program;
    if (!started) process_ = PROCESS_INFORMATION{};
  }
  ~Program() {
    if (process_.hProcess != nullptr) {
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(process_.hProcess, 1);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
    if (log_ != INVALID_HANDLE_VALUE) ::CloseHandle(log_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit code, or -1 when it did not end within a minute.
  int Wait() {
    if (process_.hProcess == nullptr) return -1;
    if (::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE log_ = INVALID_HANDLE_VALUE;
};

// Ctrl-C and Ctrl-Break sent to this console reach every program on it; this one goes on.
BOOL WINAPI KeepRunning(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

class WindowsVideoCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(photos());
    const std::vector<unsigned char> jpeg = EncodeJpeg(Gradient(400, 300));
    for (const wchar_t* name : {L"a.jpg", L"b.jpg"})
      WriteBytes(photos() / name, std::string(jpeg.begin(), jpeg.end()));
  }
  fs::path photos() const { return dir.path() / L"photos"; }
  fs::path video() const { return dir.path() / L"show.mp4"; }
  fs::path log() const { return logs.path() / L"log"; }

  int Run(const std::vector<std::wstring>& arguments, const fs::path& program = CliProgram()) {
    Program run(program, arguments, log());
    return run.Wait();
  }
  std::string Log() const { return ReadBytes(log()); }

  TempDir dir;
  TempDir logs;  // apart, so that the folder the program writes in holds only its own
};

// Cyrillic in the folder, the photo and the music, the video given with a Windows path and
// the folder with a closing backslash, which the quoting must keep.
TEST_F(WindowsVideoCliTest, RendersACyrillicFolderWithCyrillicMusic) {
  const UINT codePage = ::GetACP();
  if (codePage != 1251 && codePage != CP_UTF8)
    GTEST_SKIP() << "code page " << codePage << " cannot hold Cyrillic names";
  const fs::path folder =
      dir.path() / L"\u0424\u043e\u0442\u043e \u043e\u0442\u043f\u0443\u0441\u043a\u0430";
  fs::create_directory(folder);
  fs::copy_file(photos() / L"a.jpg", folder / L"\u0441\u043d\u0438\u043c\u043e\u043a 1.jpg");
  fs::copy_file(photos() / L"b.jpg", folder / L"b.jpg");
  const fs::path music = folder / L"\u043c\u0443\u0437\u044b\u043a\u0430.wav";
  testing::WriteTone(Ansi(music), 3);
  const fs::path out = folder / L"\u0444\u0438\u043b\u044c\u043c.mp4";

  ASSERT_EQ(Run({L"--video", out.wstring(), L"--size", L"160x120", L"--fps", L"10", L"--delay",
                 L"1", L"--seed", L"3", L"--music", music.wstring(), folder.wstring() + L"\\"}),
            0)
      << Log();
  EXPECT_NE(Log().find(": 0:08.0, 80 frames"), std::string::npos) << Log();
  auto video = testing::ProbeStream(Ansi(out), "v:0");
  EXPECT_EQ(video["nb_read_frames"], "80");
  EXPECT_EQ(video["width"], "160");
  auto audio = testing::ProbeStream(Ansi(out), "a:0");
  EXPECT_EQ(audio["codec_name"], "aac");
  // The 3 s track, then silence to the video's end.
  EXPECT_NEAR(std::stod(audio["duration"]), 8.0, 0.05);
  const std::string show = ReadBytes(folder / L"my.psh");
  EXPECT_NE(show.find("cell[1].image=\xF1\xED\xE8\xEC\xEE\xEA 1.jpg\r\n"), std::string::npos)
      << "the show names the photo in code page 1251";
}

// The music people use, each read by the decoders built in (the files are made at build
// time by the host's ffmpeg).
class MusicKindTest : public WindowsVideoCliTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(MusicKindTest, IsLaidUnderTheVideo) {
  const fs::path music = (fs::path(MEROVANE_MUSIC_DIR) / GetParam()).make_preferred();
  ASSERT_EQ(Run({L"--video", video().wstring(), L"--size", L"160x120", L"--fps", L"10", L"--delay",
                 L"0", L"--music", music.wstring(), photos().wstring()}),
            0)
      << Log();
  auto audio = testing::ProbeStream(Ansi(video()), "a:0");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["sample_rate"], "48000");
  const std::vector<float> sound = testing::DecodedSound(Ansi(video()));
  double peak = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(sound.size(), 48000); ++i)
    peak = std::max(peak, std::abs(double(sound[i])));
  EXPECT_GT(peak, 0.05) << "the music's first second is heard";
}

INSTANTIATE_TEST_SUITE_P(Formats, MusicKindTest,
                         ::testing::Values("tone.mp3", "tone.m4a", "tone.flac", "tone.ogg",
                                           "tone.opus", "tone.wav"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(name.find('.') + 1);
                         });

struct BadRunCase {
  const char* name;
  const char* said;  // part of what the program says
};

void PrintTo(const BadRunCase& c, std::ostream* out) {
  *out << c.name;
}

class BadRunTest : public WindowsVideoCliTest, public ::testing::WithParamInterface<BadRunCase> {};

// Each refused with a plain message and exit code 1; the old video is kept, and nothing is
// left beside it.
TEST_P(BadRunTest, IsRefusedAndTheOldVideoKept) {
  const std::string name = GetParam().name;
  WriteBytes(video(), "the old video");
  fs::path target = video();
  fs::path input = photos();
  const std::string cell =
      "cell[0].zoom=10000\r\ncell[0].zoomEnd=12000\r\ncell[0].offsetX=0\r\ncell[0].offsetY=0\r\n"
      "cell[0].offsetEndX=0\r\ncell[0].offsetEndY=0\r\ncell[0].time=500\r\ncell[0].transTime="
      "250\r\n";
  if (name == "MissingPhoto") {
    input = photos() / L"gone.psh";
    WriteBytes(input, "title=x\r\ncell[0].image=gone.jpg\r\n" + cell);
  } else if (name == "MalformedLine") {
    input = photos() / L"bad.psh";
    WriteBytes(input, "title=x\r\ncell[0].image=a.jpg\r\nnonsense\r\n");
  } else if (name == "ReadOnlyVideo") {
    ::SetFileAttributesW(video().c_str(), FILE_ATTRIBUTE_READONLY);
  } else if (name == "VideoIsAFolder") {
    target = dir.path() / L"folder.mp4";
    fs::create_directory(target);
  } else if (name == "NoSuchFolder") {
    target = dir.path() / L"nowhere" / L"show.mp4";
  }
  const auto before = Entries(dir.path());
  EXPECT_EQ(Run({L"--video", target.wstring(), L"--size", L"160x120", input.wstring()}), 1);
  EXPECT_NE(Log().find(GetParam().said), std::string::npos) << Log();
  ::SetFileAttributesW(video().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(video()), "the old video");
  EXPECT_EQ(Entries(dir.path()), before);
  EXPECT_FALSE(HasVideoTemporary(dir.path(), target.filename().wstring()));
}

INSTANTIATE_TEST_SUITE_P(Runs, BadRunTest,
                         ::testing::Values(BadRunCase{"MissingPhoto", "gone.jpg"},
                                           BadRunCase{"MalformedLine", "Line 3 of "},
                                           BadRunCase{"ReadOnlyVideo", "File access denied."},
                                           BadRunCase{"VideoIsAFolder", "File access denied."},
                                           BadRunCase{"NoSuchFolder", "Invalid filename."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The console's Ctrl-C reaches merovane-video.exe, which stops and takes its temporary away;
// merovane-cli.exe waits for it and ends with its code, as a shell's Ctrl-C gives. (Wine's
// console on a terminal passes Ctrl-C alone; Ctrl-Break takes the same path in the program.)
TEST_F(WindowsVideoCliTest, CtrlCLeavesTheOldVideoAndNothingElse) {
  ASSERT_TRUE(::SetConsoleCtrlHandler(&KeepRunning, TRUE));
  WriteBytes(video(), "the old video");
  {
    Program run(CliProgram(),
                {L"--video", video().wstring(), L"--size", L"640x480", L"--delay", L"20",
                 photos().wstring()},
                log());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      for (const std::wstring& name : Entries(dir.path())) {
        std::error_code error;
        if (name.starts_with(L".show.mp4.") && fs::file_size(dir.path() / name, error) > 0 &&
            !error)
          writing = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(writing) << "no part video appeared: " << Log();
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        << "this console takes no Ctrl-C (error " << ::GetLastError() << "): run on a terminal";
    EXPECT_EQ(run.Wait(), 130) << Log();
  }
  ::SetConsoleCtrlHandler(&KeepRunning, FALSE);
  EXPECT_NE(Log().find("The video was stopped."), std::string::npos) << Log();
  EXPECT_EQ(ReadBytes(video()), "the old video");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::wstring>{L"photos", L"show.mp4"}));
}

// merovane-cli.exe alone, without the program that makes videos, says which file it lacks.
TEST_F(WindowsVideoCliTest, AMissingVideoProgramIsNamed) {
  const fs::path alone = dir.path() / L"alone";
  fs::create_directory(alone);
  fs::copy_file(CliProgram(), alone / L"merovane-cli.exe");
  EXPECT_EQ(Run({L"--video", video().wstring(), photos().wstring()}, alone / L"merovane-cli.exe"),
            1);
  EXPECT_NE(Log().find("merovane-video.exe"), std::string::npos) << Log();
  EXPECT_NE(Log().find("was not found"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(video()));
}

}  // namespace
}  // namespace merovane
