// A stand-in for merovane-video.exe that speaks its window protocol: "frames DONE TOTAL"
// lines at a pace, a temporary beside the video while it runs, then the video (a text
// naming what it was asked) under its name and "done". Its input's end or a line stops it,
// taking the temporary away. FAKE_VIDEO_FRAME_MS sets the pace (default 20), FAKE_VIDEO_FRAMES
// the frames (default 30).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

std::string ToUtf8(const std::wstring& wide) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring video, size, music, show;
  bool forWindow = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--video" && i + 1 < argc) {
      video = argv[++i];
    } else if (argument == L"--size" && i + 1 < argc) {
      size = argv[++i];
    } else if (argument == L"--music" && i + 1 < argc) {
      music = argv[++i];
    } else if (argument == L"--progress-for-window") {
      forWindow = true;
    } else {
      show = argument;
    }
  }
  if (!forWindow || video.empty()) return 2;
  std::atomic<bool> stop{false};
  std::thread([&stop] {
    char c;
    DWORD got = 0;
    ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
    stop = true;
  }).detach();

  const std::wstring part = video + L".part";
  const HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error Cannot create %s.\n", ToUtf8(video).c_str());
    std::fflush(stdout);
    return 1;
  }
  const std::string said =
      "size=" + ToUtf8(size) + "\nmusic=" + ToUtf8(music) + "\nshow=" + ToUtf8(show) + "\n";
  DWORD written = 0;
  ::WriteFile(file, said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
  ::CloseHandle(file);

  const int frames = Setting("FAKE_VIDEO_FRAMES", 30);
  for (int done = 1; done <= frames; ++done) {
    ::Sleep(static_cast<DWORD>(Setting("FAKE_VIDEO_FRAME_MS", 20)));
    if (stop) {
      ::DeleteFileW(part.c_str());
      return 1;
    }
    std::printf("frames %d %d\n", done, frames);
    std::fflush(stdout);
  }
  if (!::MoveFileExW(part.c_str(), video.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
  std::printf("done %d\n", frames);
  std::fflush(stdout);
  return 0;
}
