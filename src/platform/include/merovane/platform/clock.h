#pragma once

#include <cstdint>

namespace merovane {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t MillisecondsSinceMidnightUtc() = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint32_t MillisecondsSinceMidnightUtc() override;
};

// A clock that always shows the same time: a reproducible seed.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::uint32_t milliseconds) : milliseconds_(milliseconds) {}
  std::uint32_t MillisecondsSinceMidnightUtc() override { return milliseconds_; }

 private:
  std::uint32_t milliseconds_;
};

}  // namespace merovane
