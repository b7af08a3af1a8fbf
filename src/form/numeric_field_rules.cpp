#include "merovane/form/numeric_field_rules.h"

#include <algorithm>
#include <cstdlib>

namespace merovane::form {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Magnitudes are decimal digits without leading zeros; zero is "0".
int CompareMagnitudes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string AddMagnitudes(const std::string& a, const std::string& b) {
  std::string sum;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int digit = carry;
    if (i < a.size()) digit += a[a.size() - 1 - i] - '0';
    if (i < b.size()) digit += b[b.size() - 1 - i] - '0';
    sum.push_back(static_cast<char>('0' + digit % 10));
    carry = digit / 10;
  }
  std::reverse(sum.begin(), sum.end());
  return sum;
}

// a - b where a >= b.
std::string SubtractMagnitudes(const std::string& a, const std::string& b) {
  std::string difference;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int digit = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) digit -= b[b.size() - 1 - i] - '0';
    borrow = digit < 0 ? 1 : 0;
    difference.push_back(static_cast<char>('0' + digit + 10 * borrow));
  }
  while (difference.size() > 1 && difference.back() == '0') difference.pop_back();
  std::reverse(difference.begin(), difference.end());
  return difference;
}

struct WholeNumber {
  bool negative = false;
  std::string magnitude = "0";
};

// Blanks around the number are allowed, as the engine skips them too; anything else that is
// not a sign followed by digits counts as 0.
WholeNumber ReadWholeNumber(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return {};
  const auto significant = text.find_first_not_of('0');
  if (significant == std::string_view::npos) return {};
  return {negative, std::string(text.substr(significant))};
}

}  // namespace

bool IsAcceptedCharacter(char32_t typed, char32_t decimalSeparator) {
  if ((typed >= U'0' && typed <= U'9') || typed == U'+' || typed == U'-' ||
      typed == decimalSeparator)
    return true;
  const bool control = typed < 0x20 || (typed >= 0x7F && typed <= 0x9F);
  return control && typed != U'\r' && typed != U'\n';
}

std::string SteppedText(std::string_view text, int step) {
  const WholeNumber value = ReadWholeNumber(text);
  const bool stepNegative = step < 0;
  const std::string stepMagnitude = std::to_string(std::llabs(static_cast<long long>(step)));

  WholeNumber result;
  if (value.magnitude == "0" || stepMagnitude == "0" || value.negative == stepNegative) {
    result.magnitude = AddMagnitudes(value.magnitude, stepMagnitude);
    result.negative = value.magnitude == "0" ? stepNegative : value.negative;
  } else if (CompareMagnitudes(value.magnitude, stepMagnitude) >= 0) {
    result.magnitude = SubtractMagnitudes(value.magnitude, stepMagnitude);
    result.negative = value.negative;
  } else {
    result.magnitude = SubtractMagnitudes(stepMagnitude, value.magnitude);
    result.negative = stepNegative;
  }
  if (result.magnitude == "0") return "0";
  return (result.negative ? "-" : "") + result.magnitude;
}

}  // namespace merovane::form
