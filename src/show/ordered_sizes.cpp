#include "merovane/show/ordered_sizes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace merovane {
namespace {

using Clock = std::chrono::steady_clock;

// While headers come from memory a read keeps a core busy for some microseconds: the calling
// thread and one reader share them, and more threads would only take turns on the cores and
// wake each other. Once reads wait for their medium (a share, a disk), enough readers for
// many reads in flight: a share answers each request after a delay, a disk serves many at once.
constexpr std::size_t kMemoryReaders = 1;
constexpr std::size_t kWaitingReaders = 16;
// Reads wait once this many in a row took longer than a header read from memory ever does on
// its own: one slow read may only have lost its core to another program.
constexpr Clock::duration kWaitingRead = std::chrono::microseconds(100);
constexpr int kSlowReadsInARow = 3;
// How far the readers may run ahead of the photo handed out: a few reads for each of them.
constexpr std::size_t kWindow = 64;
// Readers that ran a whole window ahead are woken once this many slots are free again, not
// for every photo: a wake-up costs about as much as reading a header from memory.
constexpr std::size_t kRefill = kWindow / 4;

struct Slot {
  PictureSize size;
  std::exception_ptr error;
  bool ready = false;
};

Slot ReadSlot(PhotoFolder& folder, const std::string& name) {
  Slot slot;
  try {
    slot.size = folder.ReadPictureSize(name);
  } catch (...) {
    slot.error = std::current_exception();
  }
  slot.ready = true;
  return slot;
}

}  // namespace

struct OrderedSizes::Reading {
  Reading(FileSystem& files, const std::string& folderPath, PhotoFolder& own,
          const std::vector<std::string>& names)
      : files(files), folderPath(folderPath), own(own), names(names) {}

  // Photo i waits in slots[i % kWindow]: it may be claimed only once photo i - kWindow has
  // been handed out. Called with the lock held.
  bool MayClaim() const { return claimed < names.size() && claimed < handedOut + kWindow; }

  // Called with the lock held. There are never more readers than photos left to claim.
  void StartReaders(std::size_t count) {
    const std::size_t most = std::min(count, names.size() - claimed);
    // Once stopping, the threads are joined without the lock: none may be added.
    while (!stopping && threads.size() < most) {
      try {
        threads.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        return;  // no more threads to be had: those there are, and the calling thread, read
      }
    }
  }

  // Reads the next unclaimed photo into its slot. Called with the lock held and MayClaim();
  // returns with the lock held.
  void ReadNext(PhotoFolder& folder, std::unique_lock<std::mutex>& lock) {
    const std::size_t index = claimed++;
    lock.unlock();
    const auto start = Clock::now();
    Slot slot = ReadSlot(folder, names[index]);
    const bool slow = Clock::now() - start > kWaitingRead;
    lock.lock();
    slots[index % kWindow] = std::move(slot);
    slowInARow = slow ? slowInARow + 1 : 0;
    if (slowInARow >= kSlowReadsInARow) StartReaders(kWaitingReaders);
    if (index == handedOut) sizeReady.notify_one();
  }

  void Help() {
    std::unique_ptr<PhotoFolder> folder;
    try {
      folder = files.OpenFolder(folderPath);
    } catch (...) {
      return;  // this thread does not help; the others and the calling thread read its share
    }
    std::unique_lock lock(mutex);
    for (;;) {
      if (!stopping && !MayClaim() && claimed < names.size()) {
        ++waiting;
        roomAhead.wait(lock, [&] {
          return stopping || claimed >= names.size() || claimed + kRefill <= handedOut + kWindow;
        });
        --waiting;
      }
      if (stopping || claimed >= names.size()) return;
      ReadNext(*folder, lock);
    }
  }

  FileSystem& files;
  const std::string& folderPath;
  PhotoFolder& own;
  const std::vector<std::string>& names;

  std::mutex mutex;
  std::condition_variable sizeReady;  // the calling thread, waiting for the next photo
  std::condition_variable roomAhead;  // readers, waiting for slots to be handed out
  Slot slots[kWindow];
  std::size_t claimed = 0;    // photos a thread has taken on
  std::size_t handedOut = 0;  // photos given to the caller
  std::size_t waiting = 0;    // readers waiting for room ahead
  int slowInARow = 0;         // reads, on any thread, that waited for their medium
  bool stopping = false;
  std::vector<std::thread> threads;
};

OrderedSizes::OrderedSizes(FileSystem& files, const std::string& folderPath, PhotoFolder& own,
                           const std::vector<std::string>& names)
    : reading_(std::make_unique<Reading>(files, folderPath, own, names)) {
  if (names.size() < 2) return;
  reading_->threads.reserve(kWaitingReaders);
  const std::lock_guard lock(reading_->mutex);
  reading_->StartReaders(kMemoryReaders);
}

OrderedSizes::~OrderedSizes() {
  {
    const std::lock_guard lock(reading_->mutex);
    reading_->stopping = true;
  }
  reading_->roomAhead.notify_all();
  for (std::thread& thread : reading_->threads) thread.join();
}

PictureSize OrderedSizes::Next() {
  Reading& r = *reading_;
  std::unique_lock lock(r.mutex);
  Slot& slot = r.slots[r.handedOut % kWindow];
  while (!slot.ready) {
    // Rather than wait, the calling thread reads what nobody has taken on yet: its own photo
    // where no reader got to it, or one further on.
    if (r.MayClaim()) {
      r.ReadNext(r.own, lock);
    } else {
      r.sizeReady.wait(lock);
    }
  }
  const Slot taken = std::exchange(slot, Slot{});
  ++r.handedOut;
  const bool wake = r.waiting > 0 && r.claimed + kRefill <= r.handedOut + kWindow;
  lock.unlock();
  if (wake) r.roomAhead.notify_all();
  if (taken.error) std::rethrow_exception(taken.error);
  return taken.size;
}

}  // namespace merovane
