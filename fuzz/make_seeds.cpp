// Writes the seed corpora: make_seeds DIR makes DIR/<target>/<seed> for every fuzz target.
#include <filesystem>
#include <iostream>

#include "merovane/testing/fixtures.h"
#include "targets.h"

int main(int argc, char** argv) {
  // Any other argument count prints the usage and exits with 2.
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  // One subfolder per target, named after it; create_directories also makes DIR itself and accepts
  // folders that already exist.
  for (const merovane::fuzzing::FuzzTarget& target : merovane::fuzzing::FuzzTargets()) {
    const fs::path folder = fs::path(argv[1]) / target.name;
    fs::create_directories(folder);
    // Each seed becomes one file, named after the seed, in its target's folder.
    for (const merovane::fuzzing::Seed& seed : target.seeds())
      merovane::testing::WriteFile(
          (folder / seed.name).string(),
          std::vector<unsigned char>(seed.bytes.begin(), seed.bytes.end()));
  }
  return 0;
}
