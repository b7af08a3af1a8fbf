#include <iostream>
#include <string>
#include <vector>

#include "merovane/cli/command_line.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "merovane/platform/ansi_text.h"
#include "merovane/platform/child_process.h"
#include "merovane/platform/errors.h"
#include "windows_console.h"

namespace {

#ifdef MEROVANE_VIDEO_PROGRAM
// Ctrl-C, Ctrl-Break and the console's closing ask the run to stop, as the signals do on
// POSIX, so that it takes away what it was writing. The system calls the handler on a thread
// of its own and hands it no context: the run's stop is found through the one pointer below,
// set for as long as the run lasts.
class ConsoleStop {
 public:
  ConsoleStop() : finished_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    current_.store(this);
    ::SetConsoleCtrlHandler(&ConsoleStop::Handle, TRUE);
  }
  ~ConsoleStop() {
    if (finished_ != nullptr) ::SetEvent(finished_);
    ::SetConsoleCtrlHandler(&ConsoleStop::Handle, FALSE);
    current_.store(nullptr);
  }
  ConsoleStop(const ConsoleStop&) = delete;
  ConsoleStop& operator=(const ConsoleStop&) = delete;

  std::atomic<int> stop{0};

 private:
  static BOOL WINAPI Handle(DWORD event) {
    ConsoleStop* self = current_.load();
    if (self == nullptr) return FALSE;
    const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    self->stop.store(closing ? SIGTERM : SIGINT);
    // Once this returns from a close, the system ends the process (at the latest after 5 s):
    // until then the run has time to stop and take its temporary away.
    if (closing && self->finished_ != nullptr) ::WaitForSingleObject(self->finished_, 4500);
    return TRUE;
  }

  static inline std::atomic<ConsoleStop*> current_{nullptr};
  HANDLE finished_;  // set when the run is over; left to the process's end to close
};
#endif

#if defined(MEROVANE_VIDEO_HELPER) && !defined(MEROVANE_VIDEO_PROGRAM)
// The child shares this console, so Ctrl-C and Ctrl-Break reach it as they reach this
// process: here they are ignored while it stops and ends by itself. A closing console ends
// this process; the child gets its own close and time to stop.
BOOL WINAPI IgnoreInterrupts(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

struct LocalFreer {
  void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};
struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// merovane-video.exe beside this program, run with this run's arguments as the system holds
// them (wide, so that no name is narrowed on the way) and its standard handles; its exit code
// is this run's.
int RunVideoProgram() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) throw merovane::IoError(static_cast<int>(::GetLastError()));
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::wstring program =
      self.substr(0, self.find_last_of(L"\\/") + 1) + L"merovane-video.exe";
  const DWORD attributes = ::GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw std::runtime_error("Video is made by merovane-video.exe beside merovane-cli.exe, and " +
                             merovane::Narrow(program) + " was not found");
  }

  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!arguments) throw merovane::IoError(static_cast<int>(::GetLastError()));
  std::wstring command = merovane::QuotedCommandLineArgument(program);
  for (int i = 1; i < count; ++i)
    command += L' ' + merovane::QuotedCommandLineArgument(arguments.get()[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const standard[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *standard[i] = ::GetStdHandle(which[i]);
    if (*standard[i] != nullptr && *standard[i] != INVALID_HANDLE_VALUE)
      ::SetHandleInformation(*standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::cout.flush();
  ::SetConsoleCtrlHandler(&IgnoreInterrupts, TRUE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
    const DWORD error = ::GetLastError();
    throw std::runtime_error("Cannot start " + merovane::Narrow(program) + ": " +
                             merovane::IoErrorText(static_cast<int>(error)));
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD status = merovane::kExitFailure;
  ::GetExitCodeProcess(process.get(), &status);
  return static_cast<int>(status);
}
#endif

}  // namespace

// The result line is UTF-8 text and errors carry file names in the ANSI code page; a
// Windows console shows neither right as bytes, so both are handed over as text.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
#ifdef MEROVANE_VIDEO_PROGRAM
  ConsoleStop interrupts;
  const std::atomic<int>* stop = &interrupts.stop;
#else
  const std::atomic<int>* stop = nullptr;
#endif
#if defined(MEROVANE_VIDEO_HELPER) && !defined(MEROVANE_VIDEO_PROGRAM)
  const merovane::VideoHandOff video = [] { return RunVideoProgram(); };
#else
  const merovane::VideoHandOff video;
#endif
  const auto files = merovane::MakeSystemFileSystem();
  std::ostringstream out, err;
  // Progress goes straight to a console, in ASCII; nowhere else.
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  const int status = merovane::RunCommandLine(arguments, out, err, *files,
                                              console ? &std::cerr : nullptr, stop, video);
  const bool written = merovane::WriteStandardText(false, out.str(), CP_UTF8, std::cout);
  merovane::WriteStandardText(true, err.str(), CP_ACP, std::cerr);
  return written ? status : merovane::kExitFailure;
}
#else
#include <signal.h>
#include <unistd.h>

#include "merovane/platform/exit_cleanup.h"

#if defined(MEROVANE_VIDEO_PROGRAM) && defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

// Ctrl-C and SIGTERM ask the run to stop rather than end the process at once, so that it can
// take away what it was writing. Both are blocked in every thread (those started later
// inherit the mask) and taken by one thread of ours, which sets the run's stop.
//
// A run blocked where it never looks at its stop (opening a FIFO, reading a share that does
// not answer) cannot be asked; the second signal therefore ends the process from this
// thread, without waiting for the run. The other threads may then be stopped anywhere,
// holding any lock, so it does only what a signal handler could: it removes the temporaries
// filed in `cleanup` and calls _exit. The target keeps its old contents, since a temporary
// takes the target's name only by an atomic rename once whole.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    watcher_ = std::thread([this] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set_, &signal) != 0 || done_.load()) return;
        if (stop.exchange(signal) != 0) {
          cleanup.RemoveNow();
          ::_exit(128 + signal);
        }
      }
    });
  }
  ~StopSignals() {
    // Woken by a signal of its own set, which it then knows for the end of the run.
    done_.store(true);
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  std::atomic<int> stop{0};
  merovane::ExitCleanup cleanup;

 private:
  sigset_t set_{};
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

#if defined(MEROVANE_VIDEO_HELPER) && !defined(MEROVANE_VIDEO_PROGRAM)
// merovane-video beside this program (a build tree) or where it is installed from here.
int RunVideoProgram(char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = self.parent_path();
  std::filesystem::path installed = folder;
  for (const auto& part : std::filesystem::path(MEROVANE_BIN_DIR)) {
    if (!part.empty()) installed /= "..";
  }
  installed /= MEROVANE_VIDEO_HELPER;
  std::cout.flush();
  for (const std::filesystem::path& program : {folder / "merovane-video", installed}) {
    if (!error) ::execv(program.c_str(), argv);
  }
  throw std::runtime_error("Video is not available in this build");
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(MEROVANE_VIDEO_PROGRAM) && defined(__GLIBC__)
  // Each slide's decoding frees buffers of tens of MB. Left to itself, glibc raises its mmap
  // threshold past the first one freed and keeps the later ones in its heap, where a long
  // show's memory would only grow; fixed at 1 MB, they go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  StopSignals signals;
#if defined(MEROVANE_VIDEO_HELPER) && !defined(MEROVANE_VIDEO_PROGRAM)
  const merovane::VideoHandOff video = [argv] { return RunVideoProgram(argv); };
#else
  const merovane::VideoHandOff video;
#endif
  const auto files = merovane::MakeSystemFileSystem();
  // Progress only where someone watches: never into a file or a pipe.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const int status = merovane::RunCommandLine(arguments, std::cout, std::cerr, *files,
                                              terminal ? &std::cerr : nullptr, &signals.stop, video,
                                              &signals.cleanup);
  std::cout.flush();
  return std::cout.good() ? status : merovane::kExitFailure;
}
#endif
