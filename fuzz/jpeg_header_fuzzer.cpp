/*
 * libFuzzer entry for CheckJpegHeader alone: a broken check prints its reason and aborts, which
 * the fuzzer records as a crash.
 */
#include <cstdio>
#include <cstdlib>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    merovane::fuzzing::CheckJpegHeader(data, size);
  } catch (const merovane::fuzzing::CheckFailure& failure) {
    std::fprintf(stderr, "jpeg_header: %s\n", failure.what());
    std::abort();
  }
  return 0;
}
