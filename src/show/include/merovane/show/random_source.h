#pragma once

#include <cstdint>
#include <random>

namespace merovane {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Seed(std::uint32_t seed) = 0;
  virtual std::int32_t Below(std::int32_t limit) = 0;  // uniform in [0, limit)
  virtual double Fraction() = 0;                       // uniform in [0, 1)
};

// Mersenne Twister with draws defined here rather than by the standard library's
// distributions, so a seed gives the same show with every compiler.
class MersenneRandom final : public RandomSource {
 public:
  void Seed(std::uint32_t seed) override { engine_.seed(seed); }
  std::int32_t Below(std::int32_t limit) override {
    return static_cast<std::int32_t>(
        (static_cast<std::uint64_t>(engine_()) * static_cast<std::uint64_t>(limit)) >> 32);
  }
  double Fraction() override {
    const std::uint64_t high = engine_() >> 5;  // 27 bits
    const std::uint64_t low = engine_() >> 6;   // 26 bits
    return static_cast<double>((high << 26) | low) * 0x1p-53;
  }

 private:
  std::mt19937 engine_;
};

}  // namespace merovane
