#pragma once

#include <string>
#include <string_view>

namespace merovane::form {

// Whether a numeric field takes a typed character: the digits 0 to 9, "+", "-", the
// locale's decimal separator, and control characters other than CR and LF (the editing
// keys and the Ctrl shortcuts type those, or nothing at all).
bool IsAcceptedCharacter(char32_t typed, char32_t decimalSeparator);

// The up and down rule: the whole number the text holds (blanks around it, an optional
// sign, decimal digits of any length) plus `step`; text that is not a whole number counts
// as 0. There are no limits, so no step ever fails.
std::string SteppedText(std::string_view text, int step);

// A held up or down button steps again after this pause, then at this interval.
inline constexpr int kRepeatDelayMs = 400;
inline constexpr int kRepeatIntervalMs = 100;

}  // namespace merovane::form
