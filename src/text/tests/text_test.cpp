#include "merovane/text/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace merovane {
namespace {

struct TextToIntCase {
  const char* text;
  std::int32_t expected;
};

class TextToIntTest : public testing::TestWithParam<TextToIntCase> {};

TEST_P(TextToIntTest, ReadsAsThePascalRulesSay) {
  EXPECT_EQ(TextToInt(GetParam().text), GetParam().expected)
      << "text: \"" << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToIntTest,
    testing::Values(
        // plain numbers and blanks
        TextToIntCase{"110", 110}, TextToIntCase{"0", 0}, TextToIntCase{"-7", -7},
        TextToIntCase{"+42", 42}, TextToIntCase{"   15", 15}, TextToIntCase{"", 0},
        TextToIntCase{"    ", 0}, TextToIntCase{"007", 7},
        // only character 32 counts as a blank
        TextToIntCase{"\t5", 0},
        // hexadecimal prefixes, 32 bits taken as signed
        TextToIntCase{"$10", 16}, TextToIntCase{"x1f", 31}, TextToIntCase{"X1F", 31},
        TextToIntCase{"0x10", 16}, TextToIntCase{"0XfF", 255}, TextToIntCase{"$FFFFFFFF", -1},
        TextToIntCase{"$7FFFFFFF", INT_MAX}, TextToIntCase{"$80000000", INT_MIN},
        TextToIntCase{"0x", 0}, TextToIntCase{"$", 0},
        // an early stop keeps the digits read so far and drops the sign
        TextToIntCase{"12abc", 12}, TextToIntCase{"-12abc", 12}, TextToIntCase{"-12 ", 12},
        TextToIntCase{"12.5", 12}, TextToIntCase{"-", 0}, TextToIntCase{"+", 0},
        TextToIntCase{"- 5", 0}, TextToIntCase{"-$10", 0}, TextToIntCase{"+0x10", 0},
        TextToIntCase{"$1G", 1}, TextToIntCase{"$123456789", 0x12345678},
        // the 32-bit edges
        TextToIntCase{"2147483647", INT_MAX}, TextToIntCase{"-2147483648", INT_MIN},
        TextToIntCase{"2147483648", INT_MIN}, TextToIntCase{"2147483649", INT_MIN + 1},
        TextToIntCase{"-2147483649", INT_MAX}, TextToIntCase{"3000000000", 300000000},
        TextToIntCase{"-3000000000", 300000000}, TextToIntCase{"99999999999", 999999999},
        TextToIntCase{"2147483650", 214748365}));

TEST(TextBeforeLastTest, SplitsAtTheLastOccurrence) {
  EXPECT_EQ(TextBeforeLast('\\', "D:\\Trip\\img_01.jpg"), "D:\\Trip");
  EXPECT_EQ(TextBeforeLast('\\', "C:\\photo.jpg"), "C:");
  EXPECT_EQ(TextBeforeLast('\\', "photo.jpg"), "");
  EXPECT_EQ(TextBeforeLast('/', "/photo.jpg"), "");
  EXPECT_EQ(TextBeforeLast('/', "a/b/"), "a/b");
  EXPECT_EQ(TextBeforeLast('/', ""), "");
}

TEST(IntToTextTest, WritesPlainDecimal) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-4100), "-4100");
  EXPECT_EQ(IntToText(20000), "20000");
  EXPECT_EQ(IntToText(INT_MIN), "-2147483648");
  EXPECT_EQ(IntToText(INT_MAX), "2147483647");
}

TEST(WithFullStopTest, AppendsOnlyAfterCharactersAboveTheFullStop) {
  EXPECT_EQ(WithFullStop("File access denied"), "File access denied.");
  EXPECT_EQ(WithFullStop("I/O error 112"), "I/O error 112.");
  EXPECT_EQ(WithFullStop("Done."), "Done.");
  EXPECT_EQ(WithFullStop("Unknown picture file extension (.jpgx)"),
            "Unknown picture file extension (.jpgx)");
  EXPECT_EQ(WithFullStop("Stop!"), "Stop!");
  EXPECT_EQ(WithFullStop("trailing blank "), "trailing blank ");
  EXPECT_EQ(WithFullStop("path/"), "path/.");
  EXPECT_EQ(WithFullStop(""), "");
  EXPECT_EQ(WithFullStop("\xd0\xb9"), "\xd0\xb9.");  // a non-ASCII byte is above 46
}

TEST(HasControlCharacterTest, FindsBytesBelowBlank) {
  EXPECT_FALSE(HasControlCharacter("My Photo 01.JPG"));
  EXPECT_FALSE(HasControlCharacter("\xff\xfe"));
  EXPECT_TRUE(HasControlCharacter("a\rb"));
  EXPECT_TRUE(HasControlCharacter("a\nb"));
  EXPECT_TRUE(HasControlCharacter(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace merovane
