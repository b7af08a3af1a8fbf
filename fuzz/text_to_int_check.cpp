/*
 * Models the rules by which TextToInt reads numbers, in code of its own, and compares the two on
 * every input. Inputs of four bytes or more must also survive IntToText followed by TextToInt.
 */
#include <cstring>

#include "checks.h"
#include "merovane/text/text.h"

namespace merovane::fuzzing {
namespace {

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint64_t ValueOf(std::string_view digits, int base) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    // c | 0x20 lowers a hex letter, so 'F' and 'f' both give 15.
    const int digit = IsDecimalDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::int32_t ModelTextToInt(std::string_view text) {
  const std::size_t firstNonBlank = text.find_first_not_of(' ');
  std::string_view rest = firstNonBlank == std::string_view::npos ? "" : text.substr(firstNonBlank);

  bool negative = false;
  bool hex = false;
  // A sign and a hex prefix exclude each other: "-0x10" reads "0", stops at 'x' and gives 0.
  if (rest.starts_with('+') || rest.starts_with('-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    hex = true;
    rest.remove_prefix(2);
  } else if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    hex = true;
    rest.remove_prefix(1);
  }

  std::size_t digitCount = 0;
  while (digitCount < rest.size() &&
         (hex ? IsHexDigit(rest[digitCount]) : IsDecimalDigit(rest[digitCount])))
    ++digitCount;
  const std::string_view digits = rest.substr(0, digitCount);

  std::size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == '0') ++zeros;
  const std::string_view significant = digits.substr(zeros);

  std::size_t taken;
  if (hex) {
    taken = std::min<std::size_t>(significant.size(), 8);
  } else {
    taken = std::min<std::size_t>(significant.size(), 9);
    // Ten digits are taken only if their first nine do not pass 214748364, so "2147483647" gives
    // 2147483647 while "9999999999" stops at nine digits and gives 999999999.
    if (significant.size() >= 10 && ValueOf(significant.substr(0, 9), 10) <= 214748364) taken = 10;
  }
  const std::uint64_t value = ValueOf(significant.substr(0, taken), hex ? 16 : 10);
  const bool readToTheEnd = taken == significant.size() && digitCount == rest.size();
  // The sign counts only when every digit was used and nothing follows, so "-12" gives -12 but
  // "-12a" gives 12.
  const std::uint64_t signedValue = readToTheEnd && negative ? 0 - value : value;
  // Wraps to 32 bits, so "$FFFFFFFF" gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(signedValue));
}

void CheckTextToInt(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::int32_t actual = TextToInt(text);
  const std::int32_t expected = ModelTextToInt(text);
  if (actual != expected) {
    throw CheckFailure("TextToInt(\"" + std::string(text) + "\") gives " + std::to_string(actual) +
                       ", the rules give " + std::to_string(expected));
  }
  if (size >= 4) {
    std::int32_t value;
    // Takes the first four bytes in host order, so any int32 value can be reached.
    std::memcpy(&value, data, sizeof value);
    const std::string written = IntToText(value);
    if (TextToInt(written) != value)
      throw CheckFailure("IntToText(" + std::to_string(value) + ") = \"" + written +
                         "\" does not read back");
  }
}

}  // namespace merovane::fuzzing
