#include "merovane/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace merovane {
namespace {

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~PosixChild() override {
    CloseInput();
    if (!waited_) {
      Kill();
      Wait();
    }
    ::close(output_);
  }

  std::optional<std::string> ReadLine() override {
    for (;;) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (buffered_.empty()) return std::nullopt;
        return std::exchange(buffered_, std::string());
      }
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void CloseInput() override {
    const std::lock_guard lock(mutex_);
    if (input_ >= 0) ::close(std::exchange(input_, -1));
  }

  int Wait() override {
    const std::lock_guard lock(waitMutex_);
    if (waited_) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    {
      const std::lock_guard state(mutex_);
      waited_ = true;
    }
    return status_;
  }

  void Kill() override {
    const std::lock_guard lock(mutex_);
    // Once reaped, the number may be another process's.
    if (!waited_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int input_;
  int output_;
  std::string buffered_;
  std::mutex mutex_;      // input_ and waited_
  std::mutex waitMutex_;  // one waiter at a time
  bool waited_ = false;
  int status_ = -1;
};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("A pipe cannot be made");
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  Pipe input, output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(program + " cannot be started: " + std::strerror(error));
  // A window whose child has gone must not be ended by writing to it.
  ::signal(SIGPIPE, SIG_IGN);
  auto child = std::make_unique<PosixChild>(pid, input.write, output.read);
  input.write = -1;
  output.read = -1;
  return child;
}

std::string ProgramFolder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
}

}  // namespace merovane
