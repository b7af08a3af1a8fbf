#include "merovane/platform/exit_cleanup.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace merovane {

static_assert(std::atomic<int>::is_always_lock_free, "RemoveNow may take no lock");

int ExitCleanup::Add(int dirFd, std::string_view name) {
  if (name.empty() || name.size() >= Slot{}.name.size()) return -1;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    slot.dirFd = dirFd;
    name.copy(slot.name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.state.store(kFiled);
    return static_cast<int>(i);
  }
  return -1;
}

void ExitCleanup::Forget(int slot) {
  if (slot < 0) return;
  std::atomic<int>& state = slots_[static_cast<std::size_t>(slot)].state;
  int expected = kFiled;
  if (state.compare_exchange_strong(expected, kFree)) return;
  // Being removed: the folder must stay open until that is done.
  while (state.load() == kRemoving) ::sched_yield();
  state.store(kFree);
}

void ExitCleanup::RemoveNow() {
  for (Slot& slot : slots_) {
    int expected = kFiled;
    if (!slot.state.compare_exchange_strong(expected, kRemoving)) continue;
    ::unlinkat(slot.dirFd, slot.name.data(), 0);
    slot.state.store(kRemoved);
  }
}

}  // namespace merovane
