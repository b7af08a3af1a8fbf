#include "merovane/platform/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "merovane/platform/errors.h"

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
PictureSize SlowSize(JpegHeaderReader&, const std::string& name) {
  const int number = std::stoi(name.substr(1));
  if (number % 10 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300));
  return {number, number * 2};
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
  const ReadSizeWith read = [](JpegHeaderReader& reader, const std::string& name) {
    const PictureSize size = SlowSize(reader, name);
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
  const ReadSizeWith read = [&](JpegHeaderReader&, const std::string&) {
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

}  // namespace
}  // namespace merovane
