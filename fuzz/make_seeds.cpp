// Writes the seed corpora: make_seeds DIR makes DIR/<target>/<seed> for every fuzz target.
#include <filesystem>
#include <iostream>

#include "merovane/testing/fixtures.h"
#include "seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  using merovane::fuzzing::Seed;
  const std::pair<const char*, std::vector<Seed>> corpora[] = {
      {"text_to_int", merovane::fuzzing::TextToIntSeeds()},
      {"jpeg_header", merovane::fuzzing::JpegHeaderSeeds()},
      {"show_run", merovane::fuzzing::ShowRunSeeds()},
  };
  for (const auto& [target, seeds] : corpora) {
    const fs::path folder = fs::path(argv[1]) / target;
    fs::create_directories(folder);
    for (const Seed& seed : seeds)
      merovane::testing::WriteFile(
          (folder / seed.name).string(),
          std::vector<unsigned char>(seed.bytes.begin(), seed.bytes.end()));
  }
  return 0;
}
