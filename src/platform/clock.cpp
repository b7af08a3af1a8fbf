#include "merovane/platform/clock.h"

#include <chrono>

namespace merovane {

std::uint32_t SystemClock::MillisecondsSinceMidnightUtc() {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
  constexpr std::int64_t kDay = 24 * 60 * 60 * 1000;
  return static_cast<std::uint32_t>(((sinceEpoch.count() % kDay) + kDay) % kDay);
}

}  // namespace merovane
