#pragma once

// What the suites of runs that go wrong share; for suites that link the show layer.

#include <signal.h>

#include <cstdint>
#include <string>

#include "merovane/show/random_source.h"

namespace merovane::testing {

// The show that stood in the folder before a run that goes wrong.
inline const std::string kOldShow =
    "Photodex(R) ProShow(TM) Show File Version=0\r\ntitle=the old show\r\n";

// Draws like the real source, and on one chosen draw (a run draws once per photo) kills
// its own process: a run stopped dead at a known point with part of the new show written.
class KillingRandom final : public RandomSource {
 public:
  explicit KillingRandom(int fatalDraw) : fatalDraw_(fatalDraw) {}
  void Seed(std::uint32_t seed) override { real_.Seed(seed); }
  std::int32_t Below(std::int32_t limit) override {
    if (++draws_ == fatalDraw_) ::raise(SIGKILL);
    return real_.Below(limit);
  }
  double Fraction() override { return real_.Fraction(); }

 private:
  MersenneRandom real_;
  int fatalDraw_;
  int draws_ = 0;
};

}  // namespace merovane::testing
