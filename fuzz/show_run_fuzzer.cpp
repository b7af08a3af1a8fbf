/*
 * libFuzzer entry for show runs: a failed check prints its text and aborts, which the fuzzer
 * records as a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    merovane::fuzzing::CheckShowRun(data, size);
  } catch (const merovane::fuzzing::CheckFailure& failure) {
    std::fprintf(stderr, "show_run: %s\n", failure.what());
    std::abort();
  }
  return 0;
}
