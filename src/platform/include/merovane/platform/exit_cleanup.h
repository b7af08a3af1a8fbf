#pragma once

#include <array>
#include <atomic>
#include <string_view>

namespace merovane {

// The temporaries a run is writing, for a process that must end at once (stopped a second
// time while blocked where it never looks at its stop) to take away without unwinding.
// Adding and forgetting take no lock; RemoveNow calls nothing but unlinkat, so it may run
// while the other threads are stopped anywhere, as in a signal handler. POSIX builds only.
class ExitCleanup {
 public:
  ExitCleanup() = default;
  ExitCleanup(const ExitCleanup&) = delete;
  ExitCleanup& operator=(const ExitCleanup&) = delete;

  // Files `name` in the open folder `dirFd`; returns its slot, or -1 where every slot is
  // taken or the name is too long (that temporary is then left for the next run to remove).
  int Add(int dirFd, std::string_view name);
  // Before the folder is closed or the file renamed; waits for a removal under way.
  void Forget(int slot);
  // Removes every file added and not forgotten.
  void RemoveNow();

 private:
  enum State : int { kFree, kFilling, kFiled, kRemoving, kRemoved };
  struct Slot {
    std::atomic<int> state{kFree};
    int dirFd = -1;
    std::array<char, 256> name{};
  };
  std::array<Slot, 4> slots_;
};

}  // namespace merovane
