#include "merovane/platform/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "merovane/platform/read_ahead_tuning.h"

namespace merovane {
namespace {

using Clock = ReaderTuning::Clock;

// Long enough that a few readers each finish a read, and that the page cache's reads of a
// few microseconds add up to more than the clock's and the scheduler's noise.
constexpr std::chrono::milliseconds kShortestEpoch{2};
constexpr double kWorthwhileGain = 1.2;
constexpr double kInProportion = 0.7;
constexpr double kSpare = 1.5;
// A reader that reads fewer photos a second than this waits for its medium (a share, a card
// reader), not for a core: the first try then takes four times as many readers.
constexpr double kWaitingReaderRate = 1000;
constexpr std::size_t kShortestHold = 4;  // epochs
constexpr std::size_t kLongestHold = 64;
// Reads this quick come from memory, where a system call costs about as much as the read:
// readers then take this many photos at a time and announce them, so that their folder can
// ask for all of them at once. Slower media keep one photo a read, which spreads the
// waiting over more readers.
constexpr std::chrono::microseconds kQuickRead{50};
constexpr std::size_t kQuickBatch = 16;

struct Slot {
  PictureSize size;
  std::exception_ptr error;
  bool ready = false;
  bool readByOwn = false;
  Clock::time_point claimed;  // when a helper began to read it
};

class InOrderReading {
  static constexpr std::chrono::milliseconds kLeastPatience{1};

 public:
  InOrderReading(const std::vector<std::string>& names, std::size_t first, const SizeReader& own,
                 const MakeReader& makeReader, const ReadAheadLimits& limits)
      : names_(names),
        own_(own),
        makeReader_(makeReader),
        tuning_(limits.startReaders, limits.maxReaders, Clock::now()),
        slots_(std::max<std::size_t>(limits.window, 1)),
        refill_(std::max<std::size_t>(slots_.size() / 4, 1)),
        next_(first),
        taken_(first) {}

  // Stops the helpers and waits for them, also when `use` or a rethrown error leaves early.
  ~InOrderReading() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    workFreed_.notify_all();
    parked_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  InOrderReading(const InOrderReading&) = delete;
  InOrderReading& operator=(const InOrderReading&) = delete;

  void Start() {
    const std::lock_guard lock(mutex_);
    if (names_.size() - next_ > 1) StartHelpers();
  }

  PictureSize Take(std::size_t index) {
    Slot taken;
    bool wakeHelpers = false;
    {
      std::unique_lock lock(mutex_);
      Slot& slot = slots_[index % slots_.size()];
      bool readHere = false;
      while (!slot.ready) {
        if (HasWork()) {
          // Rather than wait for the helpers, read what nobody has taken yet: on a busy
          // machine they may not get a core at all.
          ReadBatch(own_, true, ownStart_, lock);
          continue;
        }
        callerWaits_ = true;
        const bool late =
            sizeReady_.wait_until(lock, slot.claimed + Patience()) == std::cv_status::timeout;
        callerWaits_ = false;
        if (late && !slot.ready) {
          // The helper reading this photo may be waiting for a core while the run waits for
          // it: past several times a usual read, it is read here as well.
          lock.unlock();
          Clock::duration took;
          taken = Read(own_.read, index, true, took);
          lock.lock();
          readHere = true;
          break;
        }
      }
      if (!readHere) taken = std::move(slot);
      slot = Slot{};
      ++taken_;
      // What counts is the rate photos are handed out at: readers that only take cores from
      // the calling thread read more but hand out no more.
      if (tuning_.Finished(Clock::now(), ReadsFromMemory())) {
        parked_.notify_all();
        StartHelpers();
      }
      // Helpers that ran a whole window ahead are woken once a quarter of it is free again,
      // not for every photo: a wake-up costs about as much as reading a cached header.
      wakeHelpers = waitingHelpers_ > 0 && Room() >= refill_;
    }
    if (wakeHelpers) workFreed_.notify_all();
    if (taken.error) {
      // What failed on another thread may have failed for that thread's sake alone (its
      // folder, its share of the open files); the answer is what reading one at a time gives.
      if (!taken.readByOwn) return own_.read(names_[index]);
      std::rethrow_exception(taken.error);
    }
    return taken.size;
  }

 private:
  bool HasWork() const { return next_ < names_.size() && next_ < taken_ + slots_.size(); }
  std::size_t Room() const { return taken_ + slots_.size() - next_; }

  bool ReadsFromMemory() const {
    return usualRead_ != Clock::duration::zero() && usualRead_ <= kQuickRead;
  }

  // Called with the lock held and work there.
  std::size_t BatchSize() const {
    if (!ReadsFromMemory()) return 1;
    return std::min({kQuickBatch, names_.size() - next_, Room()});
  }

  Clock::duration Patience() const {
    return std::max<Clock::duration>(kLeastPatience, 4 * usualRead_);
  }

  Slot Read(const ReadSize& read, std::size_t index, bool own, Clock::duration& took) {
    const auto start = Clock::now();
    Slot result;
    result.readByOwn = own;
    try {
      result.size = read(names_[index]);
    } catch (...) {
      result.error = std::current_exception();
    }
    result.ready = true;
    took = Clock::now() - start;
    return result;
  }

  // A reader's first read and first announcement set it up (its folder, decoder and
  // buffers, each page of them a fault at first) and say nothing of the medium: they are
  // left out of the usual read.
  struct ReaderStart {
    bool read = false;
    bool announced = false;
  };

  // Called with the lock held.
  void Store(std::size_t index, Slot result, Clock::duration took, bool counts) {
    if (counts)
      usualRead_ =
          usualRead_ == Clock::duration::zero() ? took : usualRead_ + (took - usualRead_) / 8;
    // A photo already read again on the calling thread has been handed out.
    if (index >= taken_) slots_[index % slots_.size()] = std::move(result);
  }

  // Called with the lock held and work there; reads the next batch with `reader`, each photo
  // stored as soon as it is read, and returns with the lock held.
  void ReadBatch(const SizeReader& reader, bool own, ReaderStart& start,
                 std::unique_lock<std::mutex>& lock) {
    const std::size_t first = next_;
    const std::size_t count = BatchSize();
    next_ += count;
    const auto claimed = Clock::now();
    for (std::size_t index = first; index < next_; ++index)
      slots_[index % slots_.size()].claimed = claimed;
    lock.unlock();
    // The announcement's time is the batch's: it counts towards each photo's read.
    Clock::duration announcing{};
    bool firstAnnouncement = false;
    if (count > 1 && reader.willRead) {
      try {
        reader.willRead(std::span<const std::string>(names_).subspan(first, count));
      } catch (...) {
        // only a hint: each photo is still read on its own
      }
      announcing = (Clock::now() - claimed) / count;
      firstAnnouncement = !start.announced;
      start.announced = true;
    }
    for (std::size_t index = first; index < first + count; ++index) {
      Clock::duration took;
      Slot result = Read(reader.read, index, own, took);
      lock.lock();
      Store(index, std::move(result), took + announcing, start.read && !firstAnnouncement);
      start.read = true;
      if (!own && callerWaits_ && index == taken_) sizeReady_.notify_one();
      if (stopping_) return;
      if (index + 1 < first + count) lock.unlock();
    }
  }

  // Called with the lock held. Helper n reads while n < tuning_.count(), the calling thread
  // being reader 0.
  void StartHelpers() {
    while (!stopping_ && helpers_.size() + 1 < tuning_.count()) {
      try {
        helpers_.emplace_back([this, number = helpers_.size() + 1] { Help(number); });
      } catch (const std::system_error&) {
        return;  // no more threads to be had: the readers there are do the work
      }
    }
  }

  void Help(std::size_t number) {
    SizeReader reader;
    try {
      reader = makeReader_();
    } catch (...) {
    }
    if (!reader.read) return;
    ReaderStart start;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_ || next_ >= names_.size()) return;
      if (number >= tuning_.count()) {
        parked_.wait(lock);
      } else if (!HasWork()) {
        ++waitingHelpers_;
        workFreed_.wait(lock, [&] {
          return stopping_ || next_ >= names_.size() || number >= tuning_.count() ||
                 Room() >= refill_;
        });
        --waitingHelpers_;
      } else {
        ReadBatch(reader, false, start, lock);
      }
    }
  }

  const std::vector<std::string>& names_;
  const SizeReader& own_;
  const MakeReader& makeReader_;
  std::mutex mutex_;
  std::condition_variable sizeReady_;  // the only waiter is the calling thread
  std::condition_variable workFreed_;  // helpers that may read, waiting for room ahead
  std::condition_variable parked_;     // helpers beyond the current count
  ReaderTuning tuning_;
  std::vector<Slot> slots_;  // photo i waits in slot i % window
  std::size_t refill_;
  std::size_t next_;                                     // the next photo nobody reads yet
  std::size_t taken_;                                    // the next photo to hand to `use`
  Clock::duration usualRead_ = Clock::duration::zero();  // a moving average
  ReaderStart ownStart_;
  std::size_t waitingHelpers_ = 0;  // for room ahead
  bool callerWaits_ = false;        // for the photo it is to hand out next
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace

ReaderTuning::ReaderTuning(std::size_t start, std::size_t most, Clock::time_point now)
    : most_(std::max<std::size_t>(most, 1)),
      start_(std::clamp<std::size_t>(start, 1, most_)),
      count_(start_),
      base_(count_),
      holdAfterMiss_(kShortestHold),
      epochStart_(now) {}

bool ReaderTuning::Finished(Clock::time_point now, bool readsFromMemory) {
  ++reads_;
  const std::chrono::duration<double> elapsed = now - epochStart_;
  if (reads_ < count_ || elapsed < kShortestEpoch) return false;
  const double rate = static_cast<double>(reads_) / elapsed.count();
  const std::size_t before = count_;
  if (readsFromMemory) {
    // An epoch's rate can still reward more readers by chance (a slow first epoch, other
    // programs' load); the time each read takes does not.
    count_ = start_;
    probing_ = false;
    base_ = count_;
    baseRate_ = rate;
  } else if (probing_ && rate < baseRate_ * kWorthwhileGain) {
    count_ = base_;
    probing_ = false;
    step_ = 2;
    hold_ = holdAfterMiss_;
    holdAfterMiss_ = std::min(2 * holdAfterMiss_, kLongestHold);
  } else {
    if (probing_) {
      holdAfterMiss_ = kShortestHold;
      const double gain = rate / baseRate_;
      const double tried = static_cast<double>(count_) / static_cast<double>(base_);
      step_ = gain >= tried * kInProportion ? 2 * step_ : 2;
      // Where the medium stops rewarding more readers, the rate grows by less than their
      // number: keep as many as the gain accounts for, and some to spare.
      const double accounted = std::ceil(static_cast<double>(base_) * gain * kSpare);
      if (accounted < static_cast<double>(count_)) count_ = static_cast<std::size_t>(accounted);
    } else if (baseRate_ == 0 && rate / static_cast<double>(count_) < kWaitingReaderRate) {
      step_ = 4;
    }
    probing_ = false;
    base_ = count_;
    baseRate_ = rate;
    if (hold_ > 0) {
      --hold_;
    } else if (count_ < most_) {
      count_ = std::min(most_, step_ * count_);
      probing_ = true;
    }
  }
  reads_ = 0;
  epochStart_ = now;
  return count_ != before;
}

ReadAheadLimits FolderReadLimits() {
  // Each reader holds a few tens of KB (its decoder and a 4 KB chunk) and an open file.
  const auto cores = static_cast<std::size_t>(std::thread::hardware_concurrency());
  return ReadAheadLimits{std::clamp<std::size_t>(cores, 1, 8), 32, 128};
}

void ReadSizesInOrder(const std::vector<std::string>& names, std::size_t first,
                      const SizeReader& own, const MakeReader& makeReader,
                      const ReadAheadLimits& limits, const UseSize& use) {
  if (first >= names.size()) return;
  InOrderReading reading(names, first, own, makeReader, limits);
  reading.Start();
  for (std::size_t i = first; i < names.size(); ++i) use(i, reading.Take(i));
}

}  // namespace merovane
