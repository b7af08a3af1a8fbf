#include "merovane/platform/read_ahead.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace merovane {
namespace {

struct Slot {
  PictureSize size;
  std::exception_ptr error;
  bool ready = false;
};

class AheadReading {
 public:
  AheadReading(const std::vector<std::string>& names, std::size_t first, std::size_t window,
               const ReadSizeWith& read)
      : names_(names), read_(read), slots_(window), next_(first), taken_(first) {}

  // Stops the workers and waits for them, also when `use` or a rethrown error leaves early.
  ~AheadReading() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    slotFreed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  AheadReading(const AheadReading&) = delete;
  AheadReading& operator=(const AheadReading&) = delete;

  void Start(std::size_t threadCount) {
    // Readers are made here, so that a failure to make one is thrown to the caller.
    std::vector<std::unique_ptr<JpegHeaderReader>> readers;
    for (std::size_t i = 0; i < threadCount; ++i)
      readers.push_back(std::make_unique<JpegHeaderReader>());
    for (auto& reader : readers)
      workers_.emplace_back([this, owned = std::move(reader)] { Work(*owned); });
  }

  PictureSize Take(std::size_t index) {
    Slot taken;
    {
      std::unique_lock lock(mutex_);
      Slot& slot = slots_[index % slots_.size()];
      // Rather than wait for the workers, read what nobody has taken yet: on a busy machine
      // the workers may not get a core at all.
      while (!slot.ready) {
        if (!HasWork()) {
          sizeReady_.wait(lock);
          continue;
        }
        const std::size_t other = next_++;
        lock.unlock();
        Store(other, Read(ownReader_, other));
        lock.lock();
      }
      taken = std::move(slot);
      slot = Slot{};
      ++taken_;
    }
    slotFreed_.notify_one();
    if (taken.error) std::rethrow_exception(taken.error);
    return taken.size;
  }

 private:
  bool HasWork() const { return next_ < names_.size() && next_ < taken_ + slots_.size(); }

  Slot Read(JpegHeaderReader& reader, std::size_t index) {
    Slot result;
    try {
      result.size = read_(reader, names_[index]);
    } catch (...) {
      result.error = std::current_exception();
    }
    result.ready = true;
    return result;
  }

  void Store(std::size_t index, Slot result) {
    {
      const std::lock_guard lock(mutex_);
      slots_[index % slots_.size()] = std::move(result);
    }
    sizeReady_.notify_one();
  }

  void Work(JpegHeaderReader& reader) {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        slotFreed_.wait(lock, [&] { return stopping_ || next_ >= names_.size() || HasWork(); });
        if (stopping_ || next_ >= names_.size()) return;
        index = next_++;
      }
      Store(index, Read(reader, index));
    }
  }

  const std::vector<std::string>& names_;
  const ReadSizeWith& read_;
  JpegHeaderReader ownReader_;  // the calling thread's
  std::mutex mutex_;
  std::condition_variable sizeReady_;  // the only waiter is the calling thread
  std::condition_variable slotFreed_;
  std::vector<Slot> slots_;  // photo i waits in slot i % window
  std::size_t next_ = 0;     // the next photo nobody reads yet
  std::size_t taken_ = 0;    // the next photo to hand to `use`
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void ReadSizesAhead(const std::vector<std::string>& names, std::size_t first,
                    std::size_t threadCount, std::size_t window, const ReadSizeWith& read,
                    const PhotoFolder::UseSize& use) {
  AheadReading reading(names, first, window < 1 ? 1 : window, read);
  reading.Start(threadCount);
  for (std::size_t i = first; i < names.size(); ++i) use(i, reading.Take(i));
}

}  // namespace merovane
