/*
 * Runs test code in a forked child, or a program through posix_spawn, and reports how it ended.
 * RunInChild and RunInChildUntil both go through RunChildWatched. That function forks, and the
 * child runs the body, first dropping to the unprivileged user if asked, then writes its report
 * into a pipe. Meanwhile the parent polls waitpid every 2 ms until the child exits, killWhen holds
 * or the deadline passes, and reads the pipe only after reaping. SpawnedProgram keeps one pid and
 * sets it to -1 once reaped, so the destructor and Signal then do nothing.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace merovane::testing {
namespace {

// Loops because write may take fewer bytes than asked; on an error or a zero-byte write it stops
// with the rest unwritten.
void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

[[noreturn]] void RunChild(const std::function<int(std::string&)>& body, int reportFd,
                           bool unprivileged) {
  std::string report;
  int code = 99;
  try {
    // Groups and gid go before the uid, because once setuid gives up root, setgroups and setgid
    // are no longer permitted.
    if (unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
          ::setuid(kUnprivilegedUser) != 0)
        throw std::runtime_error("cannot become an unprivileged user");
    }
    code = body(report);
  } catch (const std::exception& error) {
    report = error.what();
    code = 99;
  }
  // The report is written before _exit, which ends the child without running atexit handlers
  // copied from the parent.
  WriteAll(reportFd, report);
  ::_exit(code);
}

ChildResult RunChildWatched(const std::function<int(std::string&)>& body,
                            const std::function<bool()>& killWhen,
                            std::chrono::milliseconds timeout, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(fds[0]);
    RunChild(body, fds[1], unprivileged);
  }
  ::close(fds[1]);

  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    // An empty killWhen, as RunInChild passes, is never called, so only the deadline can stop that
    // child.
    const bool ready = killWhen && killWhen();
    if (ready || std::chrono::steady_clock::now() >= deadline) {
      // Exactly one flag is set, and the blocking waitpid after SIGKILL reaps the child so status
      // records the kill.
      result.stoppedWhenReady = ready;
      result.timedOut = !ready;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  char buffer[4096];
  // End of file comes once the child's write end closes at its exit; the parent closed its own
  // copy after fork.
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    result.report.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ChildResult RunInChild(const std::function<int(std::string& report)>& body,
                       std::chrono::milliseconds timeout, bool unprivileged) {
  return RunChildWatched(body, {}, timeout, unprivileged);
}

ChildResult RunInChildUntil(const std::function<int(std::string& report)>& body,
                            const std::function<bool()>& killWhen,
                            std::chrono::milliseconds timeout) {
  return RunChildWatched(body, killWhen, timeout, false);
}

SpawnedProgram::SpawnedProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::string& outputPath) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Standard error is duplicated from the already opened standard output, so both go to
  // outputPath.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int error = ::posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
}

SpawnedProgram::~SpawnedProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

int SpawnedProgram::Wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A program ended by a signal gives that signal's negative, e.g. -9 for SIGKILL.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::optional<int> SpawnedProgram::WaitAtMost(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void SpawnedProgram::Kill() {
  Signal(SIGKILL);
}

void SpawnedProgram::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

}  // namespace merovane::testing
