#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "seeds.h"

namespace merovane::fuzzing {

// One fuzz target: the check it runs on every input and the seeds it starts from. The fuzzers,
// the seed maker and the regression suite all take their targets from this one list.
struct FuzzTarget {
  std::string_view name;
  void (*check)(const std::uint8_t* data, std::size_t size);
  std::vector<Seed> (*seeds)();
};

std::span<const FuzzTarget> FuzzTargets();

// The target of that name; throws std::invalid_argument for none.
const FuzzTarget& FuzzTargetNamed(std::string_view name);

}  // namespace merovane::fuzzing
