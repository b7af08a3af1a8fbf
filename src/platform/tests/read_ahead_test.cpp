#include "merovane/platform/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "merovane/platform/errors.h"
#include "merovane/platform/read_ahead_tuning.h"

namespace merovane {
namespace {

std::vector<std::string> Names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    // Appended rather than "p" + ...: GCC 12 at -O2 sees a false overlap in that operator+.
    std::string name = "p";
    name += std::to_string(i);
    names.push_back(std::move(name));
  }
  return names;
}

// A size that tells which photo it belongs to; photos whose number ends in 3 wait a little,
// so that later ones finish first.
PictureSize SlowSize(const std::string& name) {
  const int number = std::stoi(name.substr(1));
  if (number % 10 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
  return {number, number * 2};
}

// Reads on exactly `threads` helpers and the calling thread, each with `read`.
void ReadSizesAhead(const std::vector<std::string>& names, std::size_t first, std::size_t threads,
                    std::size_t window, const ReadSize& read, const UseSize& use) {
  ReadSizesInOrder(
      names, first, read, [&read]() -> SizeReader { return read; },
      ReadAheadLimits{threads + 1, threads + 1, window}, use);
}

struct PoolCase {
  std::size_t threads;
  std::size_t window;
};

class ReadSizesAheadTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ReadSizesAheadTest, HandsOutEverySizeInOrder) {
  const auto names = Names(300);
  std::vector<std::size_t> order;
  ReadSizesAhead(names, 0, GetParam().threads, GetParam().window, SlowSize,
                 [&](std::size_t index, const PictureSize& size) {
                   EXPECT_EQ(size.width, static_cast<std::int32_t>(index));
                   EXPECT_EQ(size.height, static_cast<std::int32_t>(2 * index));
                   order.push_back(index);
                 });
  ASSERT_EQ(order.size(), names.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST_P(ReadSizesAheadTest, ThrowsTheFirstFailingPhotosErrorAfterThePhotosBeforeIt) {
  const auto names = Names(200);
  // Photo 43 fails slowly, 47 and 150 at once: reading one at a time meets 43 first.
  const ReadSize read = [](const std::string& name) {
    const PictureSize size = SlowSize(name);
    if (size.width == 43 || size.width == 47 || size.width == 150)
      throw PictureError("JPEG error #" + std::to_string(size.width));
    return size;
  };
  std::size_t used = 0;
  try {
    ReadSizesAhead(names, 0, GetParam().threads, GetParam().window, read,
                   [&](std::size_t, const PictureSize&) { ++used; });
    FAIL() << "no error";
  } catch (const PictureError& error) {
    EXPECT_STREQ(error.what(), "JPEG error #43");
  }
  EXPECT_EQ(used, 43u);
}

TEST_P(ReadSizesAheadTest, ErrorOfTheUserStopsTheReadingWithinTheWindow) {
  const auto names = Names(5000);
  std::atomic<std::size_t> reads{0};
  const ReadSize read = [&](const std::string&) {
    ++reads;
    return PictureSize{1, 1};
  };
  EXPECT_THROW(ReadSizesAhead(names, 0, GetParam().threads, GetParam().window, read,
                              [](std::size_t index, const PictureSize&) {
                                if (index == 10) throw std::runtime_error("disk full");
                              }),
               std::runtime_error);
  // Returning means every thread has stopped; none ran further ahead than the window.
  EXPECT_LE(reads.load(), 11 + GetParam().window);
}

TEST_P(ReadSizesAheadTest, StartsWherePhotosWereAlreadyRead) {
  const auto names = Names(100);
  std::vector<std::size_t> order;
  ReadSizesAhead(names, 37, GetParam().threads, GetParam().window, SlowSize,
                 [&](std::size_t index, const PictureSize& size) {
                   EXPECT_EQ(size.width, static_cast<std::int32_t>(index));
                   order.push_back(index);
                 });
  ASSERT_EQ(order.size(), 63u);
  EXPECT_EQ(order.front(), 37u);
  EXPECT_EQ(order.back(), 99u);
}

INSTANTIATE_TEST_SUITE_P(Pools, ReadSizesAheadTest,
                         ::testing::Values(PoolCase{0, 4}, PoolCase{1, 1}, PoolCase{2, 3},
                                           PoolCase{4, 64}, PoolCase{8, 16}));

// A medium that serves `parallel` reads at once, each in `latency`; more readers than that
// only share it. Time is simulated, so the outcome does not depend on the machine.
struct Medium {
  const char* name;
  std::chrono::microseconds latency;
  std::size_t parallel;
  std::size_t start;
  std::size_t least;  // where the count must settle
  std::size_t most;
  bool fromMemory = false;  // each read keeps a core busy
};

class ReaderTuningTest : public ::testing::TestWithParam<Medium> {};

TEST_P(ReaderTuningTest, SettlesWhereMoreReadersStopReadingFaster) {
  const Medium& medium = GetParam();
  constexpr std::size_t kLimit = 32;
  ReaderTuning::Clock::time_point now{};
  ReaderTuning tuning(medium.start, kLimit, now);
  std::size_t readsToSettle = 0;
  double countTimesReads = 0;
  constexpr std::size_t kReads = 40000;
  for (std::size_t read = 1; read <= kReads; ++read) {
    const std::size_t serving = std::min(tuning.count(), medium.parallel);
    now += medium.latency / serving;
    tuning.Finished(now, medium.fromMemory);
    if (readsToSettle == 0 && tuning.count() >= medium.least) readsToSettle = read;
    if (read > kReads / 2) countTimesReads += static_cast<double>(tuning.count());
  }
  EXPECT_GE(tuning.count(), medium.least);
  EXPECT_LE(tuning.count(), medium.most);
  // Tries of more readers are short and rare once settled.
  EXPECT_LE(countTimesReads / (kReads / 2), 1.25 * static_cast<double>(medium.most));
  // Where every read waits long, the readers must be there within a few hundred photos.
  if (medium.latency >= std::chrono::milliseconds(1)) {
    EXPECT_LE(readsToSettle, 200u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, ReaderTuningTest,
    ::testing::Values(
        Medium{"PageCacheOnOneCore", std::chrono::microseconds(10), 1, 1, 1, 1, true},
        Medium{"PageCacheOnTwoCores", std::chrono::microseconds(10), 2, 2, 2, 2, true},
        // Other programs' load, where more threads would win more turns on
        // the cores from them, but not a faster run on a quiet machine.
        Medium{"PageCacheOnBusyCores", std::chrono::microseconds(20), 8, 2, 2, 2, true},
        Medium{"ColdDisk", std::chrono::microseconds(500), 8, 2, 8, 16},
        Medium{"ShareWithTenServers", std::chrono::milliseconds(10), 10, 2, 10, 20},
        Medium{"SlowShare", std::chrono::milliseconds(10), 1000, 2, 32, 32}),
    [](const ::testing::TestParamInfo<Medium>& info) { return info.param.name; });

// The first reads of a run wait for the disk, where more readers help; the rest come from
// memory, where they do not: the start must not leave more readers than cores behind.
TEST(ReaderTuningTest, ReadsFromMemoryAfterAColdStartKeepOneReaderPerCore) {
  constexpr std::size_t kCores = 2;
  ReaderTuning::Clock::time_point now{};
  ReaderTuning tuning(kCores, 32, now);
  std::size_t mostAfterStart = 0;
  for (std::size_t read = 1; read <= 20000; ++read) {
    const bool cold = read <= 300;
    if (cold) {
      now += std::chrono::microseconds(500) / std::min<std::size_t>(tuning.count(), 8);
    } else {
      now += std::chrono::microseconds(10) / std::min(tuning.count(), kCores);
    }
    tuning.Finished(now, !cold);
    if (read > 1000) mostAfterStart = std::max(mostAfterStart, tuning.count());
  }
  EXPECT_EQ(mostAfterStart, kCores);
}

PictureSize NumberedSize(const std::string& name) {
  const int number = std::stoi(name.substr(1));
  return {number, number * 2};
}

// Collects what `use` is handed and checks it comes in order with the right sizes.
struct InOrder {
  std::size_t next = 0;
  bool right = true;
  void operator()(std::size_t index, const PictureSize& size) {
    right = right && index == next && size.width == static_cast<std::int32_t>(index);
    ++next;
  }
};

TEST(ReadSizesInOrderTest, ReadsMoreAtOnceWhereEachReadWaits) {
  const auto names = Names(300);
  std::atomic<int> reading{0};
  std::atomic<int> most{0};
  const ReadSize read = [&](const std::string& name) {
    const int now = ++reading;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a share's round trip
    --reading;
    return NumberedSize(name);
  };
  InOrder inOrder;
  ReadSizesInOrder(
      names, 0, read, [&] { return read; }, ReadAheadLimits{1, 16, 64},
      [&](std::size_t index, const PictureSize& size) { inOrder(index, size); });
  EXPECT_TRUE(inOrder.right);
  EXPECT_EQ(inOrder.next, names.size());
  // Usually all 16 are reached; where threads start late (as under Wine) or the machine is
  // busy, the tuning may settle at its first step, four times the one reader it started with.
  EXPECT_GE(most.load(), 4);
  EXPECT_LE(most.load(), 16);
}

// A folder fetches what its reader announces: each reader must then read those photos, in
// that order, before it announces more.
TEST(ReadSizesInOrderTest, ReadersReadWhatTheyAnnouncedInThatOrder) {
  const auto names = Names(3000);
  std::mutex mutex;
  std::vector<std::string> faults;
  std::size_t largest = 0;
  const MakeReader makeReader = [&]() -> SizeReader {
    auto announced = std::make_shared<std::deque<std::string>>();
    return SizeReader(
        [&, announced](const std::string& name) {
          // A photo held by a late helper may be read on the calling thread in between.
          const auto at = std::find(announced->begin(), announced->end(), name);
          if (at != announced->end()) {
            if (at != announced->begin()) {
              const std::lock_guard lock(mutex);
              faults.push_back(name + " read, " + announced->front() + " announced");
            }
            announced->erase(announced->begin(), at + 1);
          }
          return NumberedSize(name);
        },
        [&, announced](std::span<const std::string> batch) {
          const std::lock_guard lock(mutex);
          if (!announced->empty()) faults.push_back("announced before " + announced->front());
          announced->assign(batch.begin(), batch.end());
          largest = std::max(largest, batch.size());
        });
  };
  InOrder inOrder;
  ReadSizesInOrder(names, 0, makeReader(), makeReader, ReadAheadLimits{2, 2, 64},
                   [&](std::size_t index, const PictureSize& size) { inOrder(index, size); });
  EXPECT_TRUE(inOrder.right);
  EXPECT_EQ(inOrder.next, names.size());
  EXPECT_TRUE(faults.empty()) << faults.front();
  // Reads this quick are taken several at a time, never more than the window.
  EXPECT_GT(largest, 1u);
  EXPECT_LE(largest, 64u);
}

TEST(ReadSizesInOrderTest, HelpersThatCannotReadLeaveTheWorkToTheCallingThread) {
  const auto names = Names(100);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  const ReadSize own = [&](const std::string& name) {
    if (std::this_thread::get_id() != caller) elsewhere = true;
    return NumberedSize(name);
  };
  int made = 0;
  std::mutex madeMutex;
  const MakeReader cannot = [&]() -> SizeReader {
    const std::lock_guard lock(madeMutex);
    if (++made % 2 == 0) return SizeReader();  // every other one comes out empty, the rest throw
    throw std::runtime_error("no folder");
  };
  InOrder inOrder;
  ReadSizesInOrder(names, 0, own, cannot, ReadAheadLimits{4, 4, 8},
                   [&](std::size_t index, const PictureSize& size) { inOrder(index, size); });
  EXPECT_TRUE(inOrder.right);
  EXPECT_EQ(inOrder.next, names.size());
  EXPECT_FALSE(elsewhere.load());
}

TEST(ReadSizesInOrderTest, WhatFailedOnAHelperIsReadAgainOnTheCallingThread) {
  const auto names = Names(200);
  const ReadSize own = [](const std::string& name) {
    if (name == "p150") throw PictureError("JPEG error #150");
    return NumberedSize(name);
  };
  const ReadSize failing = [](const std::string&) -> PictureSize {
    throw PictureError("Too many open files");
  };
  InOrder inOrder;
  try {
    ReadSizesInOrder(
        names, 0, own, [&] { return failing; }, ReadAheadLimits{4, 4, 16},
        [&](std::size_t index, const PictureSize& size) { inOrder(index, size); });
    FAIL() << "no error";
  } catch (const PictureError& error) {
    EXPECT_STREQ(error.what(), "JPEG error #150");
  }
  EXPECT_TRUE(inOrder.right);
  EXPECT_EQ(inOrder.next, 150u);
}

// A helper that never gets a core holds one photo; the run must not wait for it.
TEST(ReadSizesInOrderTest, APhotoHeldByAStalledHelperIsReadOnTheCallingThread) {
  const auto names = Names(300);
  std::mutex mutex;
  std::condition_variable changed;
  bool helperRead = false;
  bool allHandedOut = false;
  bool timedOut = false;  // the limits only keep a broken build from hanging
  // The calling thread's first read waits until the helper holds a photo.
  const ReadSize own = [&](const std::string& name) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return helperRead; }))
      timedOut = true;
    return NumberedSize(name);
  };
  // The helper then keeps its photo until the run has handed out every photo.
  const ReadSize stalled = [&](const std::string& name) {
    std::unique_lock lock(mutex);
    helperRead = true;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return allHandedOut; }))
      timedOut = true;
    return NumberedSize(name);
  };
  InOrder inOrder;
  ReadSizesInOrder(
      names, 0, own, [&] { return stalled; }, ReadAheadLimits{2, 2, 16},
      [&](std::size_t index, const PictureSize& size) {
        inOrder(index, size);
        if (index + 1 == names.size()) {
          const std::lock_guard lock(mutex);
          allHandedOut = true;
          changed.notify_all();
        }
      });
  EXPECT_TRUE(inOrder.right);
  EXPECT_EQ(inOrder.next, names.size());
  EXPECT_FALSE(timedOut);
}

}  // namespace
}  // namespace merovane
