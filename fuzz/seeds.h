#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace merovane::fuzzing {

struct Seed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Starting inputs for each fuzz target, made with the project's own JPEG maker; the
// regression suite replays them as well.
std::vector<Seed> TextToIntSeeds();
std::vector<Seed> JpegHeaderSeeds();
std::vector<Seed> ShowRunSeeds();
std::vector<Seed> CommandLineSeeds();
std::vector<Seed> ShowFileSeeds();
std::vector<Seed> ExifSeeds();
std::vector<Seed> PhotoDecodeSeeds();
std::vector<Seed> RenderSeeds();

}  // namespace merovane::fuzzing
