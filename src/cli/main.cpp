#include <iostream>
#include <string>
#include <vector>

#include "merovane/cli/command_line.h"

#ifdef _WIN32
#include <windows.h>

#include <sstream>

#include "windows_console.h"

// The result line is UTF-8 text and errors carry file names in the ANSI code page; a
// Windows console shows neither right as bytes, so both are handed over as text.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto files = merovane::MakeSystemFileSystem();
  std::ostringstream out, err;
  // Progress goes straight to a console, in ASCII; nowhere else.
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  const int status =
      merovane::RunCommandLine(arguments, out, err, *files, console ? &std::cerr : nullptr);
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
