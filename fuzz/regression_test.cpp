// Replays every seed and every input the fuzzers once failed on (kept in regressions/,
// one folder per target) through the same checks the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>

#include "checks.h"
#include "merovane/testing/fixtures.h"
#include "targets.h"

namespace merovane::fuzzing {
namespace {

namespace fs = std::filesystem;

struct ReplayCase {
  std::string target;
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Keeps ctest's listing readable: the name and size, not a dump of the object's bytes.
void PrintTo(const ReplayCase& replay, std::ostream* out) {
  *out << replay.target << "/" << replay.name << " (" << replay.bytes.size() << " bytes)";
}

std::vector<ReplayCase> AllCases() {
  std::vector<ReplayCase> cases;
  for (const FuzzTarget& target : FuzzTargets()) {
    const std::string name(target.name);
    for (const Seed& seed : target.seeds())
      cases.push_back({name, "seed_" + seed.name, seed.bytes});
    const fs::path kept = fs::path(MEROVANE_FUZZ_REGRESSIONS) / name;
    if (!fs::is_directory(kept)) continue;
    for (const auto& entry : fs::directory_iterator(kept)) {
      const std::string bytes = testing::ReadFile(entry.path().string());
      cases.push_back(
          {name, "found_" + entry.path().filename().string(), {bytes.begin(), bytes.end()}});
    }
  }
  return cases;
}

class FuzzReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(FuzzReplayTest, HoldsTheFuzzedProperties) {
  const ReplayCase& replay = GetParam();
  try {
    FuzzTargetNamed(replay.target).check(replay.bytes.data(), replay.bytes.size());
  } catch (const CheckFailure& failure) {
    ADD_FAILURE() << replay.target << "/" << replay.name << ": " << failure.what();
  }
}

std::string CaseName(const ::testing::TestParamInfo<ReplayCase>& info) {
  std::string name = info.param.target + "_" + info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Corpora, FuzzReplayTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace merovane::fuzzing
