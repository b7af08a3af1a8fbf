#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace merovane::testing {

struct ChildResult {
  bool timedOut = false;
  bool stoppedWhenReady = false;  // killed because its `killWhen` held
  int exitCode = -1;              // -1 when a signal ended the child
  int signal = 0;                 // the signal that ended it, if one did
  std::string report;             // what the body wrote to its report
};

// Runs `body` in a forked child and waits at most `timeout`; a child still running then
// is killed. `body` writes what the test should see into its argument; its result is the
// exit code, and an exception ends it with code 99 and the exception's text.
ChildResult RunInChild(const std::function<int(std::string& report)>& body,
                       std::chrono::milliseconds timeout, bool unprivileged = false);

// Like RunInChild, but the child is killed as soon as `killWhen` holds, which the parent
// asks every few milliseconds: a test stops the child at a state it waits for, not after a
// time that a busy machine may not reach that state in.
ChildResult RunInChildUntil(const std::function<int(std::string& report)>& body,
                            const std::function<bool()>& killWhen,
                            std::chrono::milliseconds timeout);

// Root ignores permission bits, so permission tests run their child as this user.
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

// A started program, what it prints on standard output and error going to a file. One
// still running when dropped is killed and reaped.
class SpawnedProgram {
 public:
  SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& outputPath);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  // The exit code, or -signal.
  int Wait();
  // As Wait, but gives up after `limit`, leaving the program running; nullopt then.
  std::optional<int> WaitAtMost(std::chrono::milliseconds limit);
  void Kill();
  void Signal(int signal);  // to a program still running
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace merovane::testing
