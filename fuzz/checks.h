#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The properties each fuzz target checks. A broken property throws CheckFailure; the fuzz
// targets turn that into a crash, and the regression suite into a failed test.
namespace merovane::fuzzing {

class CheckFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// TextToInt agrees with ModelTextToInt, and IntToText's text reads back to its value.
void CheckTextToInt(const std::uint8_t* data, std::size_t size);

// Any bytes as a photo: a size matching the frame header, or "JPEG error #N"; every byte
// is read at most once, and a failed photo does not spoil the reader for the next one.
void CheckJpegHeader(const std::uint8_t* data, std::size_t size);

// A whole run over a folder described by the bytes (see fuzzed_folder.h): a complete,
// well-formed my.psh naming every photo, or one of the run's errors with the old my.psh
// byte for byte as it was and nothing else left in the folder.
void CheckShowRun(const std::uint8_t* data, std::size_t size);

// TextToInt's rules, written out a second way: leading zeros are dropped, then at most 9
// significant decimal digits are taken, and a 10th only when the first 9 do not exceed
// 214748364; hexadecimal takes at most 8 significant digits.
std::int32_t ModelTextToInt(std::string_view text);

}  // namespace merovane::fuzzing
