#include "merovane/form/window_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace merovane::form {
namespace {

TEST(WindowTextsTest, CaptionNamesTheHomePageAfterSixBlanks) {
  EXPECT_EQ(WindowCaption(), "Merovane      https://merovane.org");
}

TEST(WindowTextsTest, ManualHasFourteenLinesAndNamesTheHomePage) {
  const auto lines = ManualLines();
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[1], "ProShow Gold 2.0");
  EXPECT_EQ(lines[8], "После нажатия кнопки \"Make\", задаем ");
  EXPECT_EQ(lines[11], "\"my.psh\"");
  EXPECT_EQ(lines[12], "Подробности на https://merovane.org ");
  EXPECT_EQ(lines[13], " ");
  for (const std::string& line : lines) {
    EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](char c) {
      return c == '\r' || c == '\n';
    })) << line;
  }
}

}  // namespace
}  // namespace merovane::form
