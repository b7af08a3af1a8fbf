#pragma once

#include <chrono>
#include <cstddef>

namespace merovane {

// Keeps the number of readers where photos are handed on fastest. It multiplies the number while
// that reads at least a fifth faster, by more each time the gain was nearly in proportion (a
// share that answers after a delay), keeps only as many as a smaller gain accounts for, and
// otherwise goes back and tries again later, less and less often: a cold disk, a share and
// the page cache each reward a different number, and one folder can hold photos of more
// than one kind.
class ReaderTuning {
 public:
  using Clock = std::chrono::steady_clock;

  ReaderTuning(std::size_t start, std::size_t most, Clock::time_point now);

  std::size_t count() const { return count_; }

  // One more photo has been read and handed on; true when count() changed. Where reads are
  // served from memory they keep a core busy each, and readers beyond the starting count
  // (one per core) would only take turns on the cores: the count then stays at most that.
  bool Finished(Clock::time_point now, bool readsFromMemory = false);

 private:
  std::size_t most_;
  std::size_t start_;
  std::size_t count_;
  std::size_t base_;  // the count before the one being tried
  double baseRate_ = 0;
  bool probing_ = false;
  std::size_t step_ = 2;  // what the next try multiplies the count by
  std::size_t hold_ = 0;  // epochs before trying more again
  std::size_t holdAfterMiss_;
  std::size_t reads_ = 0;
  Clock::time_point epochStart_;
};

}  // namespace merovane
