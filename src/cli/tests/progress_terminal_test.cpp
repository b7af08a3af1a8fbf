// merovane-cli itself, with its standard error on a pseudo-terminal or on a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "merovane/testing/fixtures.h"

extern char** environ;

namespace merovane {
namespace {

using testing::MakeJpeg;
using testing::TempDir;
using testing::WriteFile;

class Fd {
 public:
  Fd() = default;
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Appends what can be read now.
void Drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

struct CliRun {
  int exitCode = -1;
  int signal = 0;  // the one that ended it, if one did
  std::string out;
  std::string err;
};

// Runs merovane-cli over `folder`. A stretched run is stopped for 50 ms after every 2 ms it
// runs, so that a run of some tens of ms lasts seconds by the clock, as on a slow share.
CliRun RunCli(const std::string& folder, bool errOnTerminal, bool stretched) {
  Fd outRead, outWrite, errRead, errWrite;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
  outRead.Reset(ends[0]);
  outWrite.Reset(ends[1]);
  if (errOnTerminal) {
    errRead.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (errRead.get() < 0 || ::grantpt(errRead.get()) != 0 || ::unlockpt(errRead.get()) != 0)
      throw std::runtime_error("no pseudo-terminal");
    ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);
    // Kept open here too until everything is read: a terminal whose last user has gone
    // may drop what is still in it.
    errWrite.Reset(::open(::ptsname(errRead.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  } else {
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
    errRead.Reset(ends[0]);
    errWrite.Reset(ends[1]);
  }
  if (errWrite.get() < 0) throw std::runtime_error("no standard error");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  std::string program = MEROVANE_CLI, seedOption = "--seed", seed = "1", path = folder;
  char* argv[] = {program.data(), seedOption.data(), seed.data(), path.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  outWrite.Reset();
  if (!errOnTerminal) errWrite.Reset();

  CliRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (stretched) {
      ::kill(child, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(child, SIGCONT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Drain(outRead.get(), run.out);
    Drain(errRead.get(), run.err);
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      throw std::runtime_error("merovane-cli did not finish");
    }
  }
  Drain(outRead.get(), run.out);
  Drain(errRead.get(), run.err);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

struct TerminalCase {
  const char* name;
  int photos;
  bool badLastPhoto;
  bool errOnTerminal;
  bool stretched;
  bool progressShown;
};

class ProgressTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ProgressTerminalTest, ProgressOnlyOnATerminalOnlyForLongRuns) {
  const TerminalCase& test = GetParam();
  TempDir dir;
  WriteFile(dir / "photo.jpg", MakeJpeg());
  // Links to one photo: thousands of them cost next to nothing to make.
  for (int i = 1; i < test.photos; ++i) {
    std::string name = "p";  // appended: GCC 12 at -O2 sees a false overlap in "p" + ...
    name += std::to_string(i) + ".jpg";
    std::filesystem::create_hard_link(dir.path() / "photo.jpg", dir.path() / name);
  }
  if (test.badLastPhoto) WriteFile(dir / "zz.jpg", std::string("not a photo"));

  const CliRun run = RunCli(dir.path().string(), test.errOnTerminal, test.stretched);

  const int cells = test.photos + (test.badLastPhoto ? 1 : 0);
  // The terminal turns every line end into CR LF.
  const std::string error = test.badLastPhoto ? R"(JPEG error #\d+\.\r\n)" : "";
  if (test.progressShown) {
    // Counts rewritten in place, then wiped with blanks before anything else is written.
    const std::regex shown(R"((\r\d+ / )" + std::to_string(cells) + R"( *)+\r +\r)" + error);
    EXPECT_TRUE(std::regex_match(run.err, shown)) << run.err;
  } else {
    EXPECT_TRUE(std::regex_match(run.err, std::regex(error))) << run.err;
  }
  if (test.badLastPhoto) {
    EXPECT_EQ(run.exitCode, 1) << "signal " << run.signal;
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_EQ(run.exitCode, 0) << "signal " << run.signal;
    EXPECT_EQ(run.out, std::to_string(cells) + " фотографий добавлено в презентацию my.psh\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressTerminalTest,
    ::testing::Values(TerminalCase{"LongOnATerminal", 10000, false, true, true, true},
                      TerminalCase{"LongFailingOnATerminal", 10000, true, true, true, true},
                      TerminalCase{"LongIntoAPipe", 10000, false, false, true, false},
                      TerminalCase{"QuickOnATerminal", 3, false, true, false, false}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace merovane
