#include "merovane/form/numeric_field_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace merovane::form {
namespace {

struct StepCase {
  const char* name;
  std::string text;
  int step;
  std::string expected;
};

class SteppedTextTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(SteppedTextTest, GivesTheValuePlusTheStep) {
  EXPECT_EQ(SteppedText(GetParam().text, GetParam().step), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SteppedTextTest,
    ::testing::Values(
        StepCase{"Up", "10", 1, "11"}, StepCase{"Down", "10", -1, "9"},
        StepCase{"DownToZero", "1", -1, "0"}, StepCase{"MinusOneUp", "-1", 1, "0"},
        StepCase{"ZeroDown", "0", -1, "-1"}, StepCase{"NegativeDown", "-9", -1, "-10"},
        StepCase{"NegativeUp", "-10", 1, "-9"}, StepCase{"Carry", "199", 1, "200"},
        StepCase{"Borrow", "1000", -1, "999"}, StepCase{"PlusSign", "+5", 1, "6"},
        StepCase{"LeadingZeros", "007", 1, "8"}, StepCase{"MinusZero", "-0", 1, "1"},
        StepCase{"MinusZeroDown", "-000", -1, "-1"}, StepCase{"BlanksAround", "  7 ", 1, "8"},
        StepCase{"NoLimitUp", "2147483647", 1, "2147483648"},
        StepCase{"NoLimitDown", "-99999999999999999999", -1, "-100000000000000000000"},
        StepCase{"LongBorrowToOneDigit", "100000000000000000000", -1, "99999999999999999999"},
        StepCase{"Empty", "", 1, "1"}, StepCase{"EmptyDown", "", -1, "-1"},
        StepCase{"OnlyBlanks", "   ", -1, "-1"}, StepCase{"Letters", "abc", 1, "1"},
        StepCase{"DigitsThenLetters", "12abc", 1, "1"}, StepCase{"Decimal", "1.5", 1, "1"},
        StepCase{"LoneSign", "-", 1, "1"}, StepCase{"SignAfterDigits", "5-", -1, "-1"},
        StepCase{"TwoSigns", "--5", 1, "1"}, StepCase{"BlankInside", "1 2", 1, "1"},
        StepCase{"BlankAfterSign", "- 2", 1, "1"}, StepCase{"Hex", "$10", 1, "1"},
        StepCase{"Tab", "\t5", 1, "1"}, StepCase{"NonAsciiDigit", "\xD9\xA3", 1, "1"},
        // Larger steps cross zero and carry over more than one digit.
        StepCase{"LargeStepUp", "95", 10, "105"}, StepCase{"LargeStepCrossesZero", "3", -10, "-7"},
        StepCase{"LargeStepToZero", "-25", 25, "0"}, StepCase{"ZeroStep", "-0012", 0, "-12"},
        StepCase{"ZeroStepOnText", "x", 0, "0"},
        StepCase{"SmallestStep", "0", -2147483647 - 1, "-2147483648"},
        StepCase{"SmallestStepOnHuge", "10000000000", -2147483647 - 1, "7852516352"},
        StepCase{"LargestStep", "-2147483647", 2147483647, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CharacterCase {
  const char* name;
  char32_t typed;
  char32_t separator;
  bool accepted;
};

class IsAcceptedCharacterTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(IsAcceptedCharacterTest, TakesNumbersAndEditingKeysOnly) {
  EXPECT_EQ(IsAcceptedCharacter(GetParam().typed, GetParam().separator), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, IsAcceptedCharacterTest,
    ::testing::Values(
        CharacterCase{"Zero", U'0', U'.', true}, CharacterCase{"Nine", U'9', U'.', true},
        CharacterCase{"Plus", U'+', U'.', true}, CharacterCase{"Minus", U'-', U'.', true},
        CharacterCase{"FullStopAsSeparator", U'.', U'.', true},
        CharacterCase{"CommaAsSeparator", U',', U',', true},
        CharacterCase{"FullStopWhereCommaSeparates", U'.', U',', false},
        CharacterCase{"CommaWhereFullStopSeparates", U',', U'.', false},
        CharacterCase{"ArabicSeparator", U'\u066B', U'\u066B', true},
        CharacterCase{"Backspace", U'\b', U'.', true}, CharacterCase{"Tab", U'\t', U'.', true},
        CharacterCase{"Escape", U'\x1B', U'.', true}, CharacterCase{"CtrlA", U'\x01', U'.', true},
        CharacterCase{"CtrlC", U'\x03', U'.', true}, CharacterCase{"CtrlV", U'\x16', U'.', true},
        CharacterCase{"CtrlX", U'\x18', U'.', true}, CharacterCase{"CtrlZ", U'\x1A', U'.', true},
        CharacterCase{"Delete", U'\x7F', U'.', true}, CharacterCase{"Nul", U'\0', U'.', true},
        CharacterCase{"CarriageReturn", U'\r', U'.', false},
        CharacterCase{"LineFeed", U'\n', U'.', false}, CharacterCase{"Blank", U' ', U'.', false},
        CharacterCase{"Letter", U'a', U'.', false}, CharacterCase{"CapitalE", U'E', U'.', false},
        CharacterCase{"Dollar", U'$', U'.', false}, CharacterCase{"At", U'@', U'.', false},
        CharacterCase{"Euro", U'\u20AC', U'.', false},
        CharacterCase{"ArabicDigit", U'\u0663', U'.', false},
        CharacterCase{"FullwidthDigit", U'\uFF11', U'.', false},
        CharacterCase{"Emoji", U'\U0001F600', U'.', false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merovane::form
