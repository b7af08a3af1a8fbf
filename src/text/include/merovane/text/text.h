#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace merovane {

// Everything before the last `ch` in `text`; empty when `ch` does not occur.
std::string TextBeforeLast(char ch, std::string_view text);

// Decimal text of a signed 32-bit value, "-" for negatives, no padding.
std::string IntToText(std::int32_t value);

// Reads a whole number from the start of `text` and never fails. Follows the classic
// Pascal rules: leading blanks, "+"/"-" with decimal digits or "$", "x", "0x" with hex
// digits; an early stop returns the digits read so far without their sign.
std::int32_t TextToInt(std::string_view text);

// The error box's rule: a full stop is appended when the last character's code is
// greater than that of ".", so "Disk full" ends with one and "error 5." keeps its own.
std::string WithFullStop(std::string_view text);

// True when `text` holds a byte below 32 (CR, LF, TAB and the rest).
bool HasControlCharacter(std::string_view text);

// `text` with each byte below 32 and 127 written as "\x1b" and the like: a name from outside
// shown in a message can then neither move the cursor nor send the terminal a command.
std::string VisibleText(std::string_view text);

}  // namespace merovane
