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
  AheadReading(const std::vector<std::string>& names, std::size_t window, const ReadSizeWith& read)
      : names_(names), read_(read), slots_(window) {}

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
      sizeReady_.wait(lock, [&] { return slot.ready; });
      taken = std::move(slot);
      slot = Slot{};
      ++taken_;
    }
    slotFreed_.notify_one();
    if (taken.error) std::rethrow_exception(taken.error);
    return taken.size;
  }

 private:
  void Work(JpegHeaderReader& reader) {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        slotFreed_.wait(lock, [&] {
          return stopping_ || next_ >= names_.size() || next_ < taken_ + slots_.size();
        });
        if (stopping_ || next_ >= names_.size()) return;
        index = next_++;
      }
      Slot result;
      try {
        result.size = read_(reader, names_[index]);
      } catch (...) {
        result.error = std::current_exception();
      }
      result.ready = true;
      {
        const std::lock_guard lock(mutex_);
        slots_[index % slots_.size()] = std::move(result);
      }
      sizeReady_.notify_one();
    }
  }

  const std::vector<std::string>& names_;
  const ReadSizeWith& read_;
  std::mutex mutex_;
  std::condition_variable sizeReady_;  // the only waiter is the calling thread
  std::condition_variable slotFreed_;
  std::vector<Slot> slots_;  // photo i waits in slot i % window
  std::size_t next_ = 0;     // the next photo a worker takes
  std::size_t taken_ = 0;    // photos handed to `use` (or failed) so far
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void ReadSizesAhead(const std::vector<std::string>& names, std::size_t threadCount,
                    std::size_t window, const ReadSizeWith& read, const PhotoFolder::UseSize& use) {
  AheadReading reading(names, window < 1 ? 1 : window, read);
  reading.Start(threadCount < 1 ? 1 : threadCount);
  for (std::size_t i = 0; i < names.size(); ++i) use(i, reading.Take(i));
}

}  // namespace merovane
