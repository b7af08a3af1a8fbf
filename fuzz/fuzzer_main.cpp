// libFuzzer's entry point for the target named by MEROVANE_FUZZ_TARGET: a broken check is a
// crash, with the check's words on standard error.
#include <cstdio>
#include <cstdlib>

#include "checks.h"
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const merovane::fuzzing::FuzzTarget& target =
      merovane::fuzzing::FuzzTargetNamed(MEROVANE_FUZZ_TARGET);
  try {
    target.check(data, size);
  } catch (const merovane::fuzzing::CheckFailure& failure) {
    std::fprintf(stderr, "%s: %s\n", MEROVANE_FUZZ_TARGET, failure.what());
    std::abort();
  }
  return 0;
}
