#include "merovane/platform/ansi_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace merovane {
namespace {

struct ExactCase {
  const char* name;
  const wchar_t* wide;
  unsigned codePage;
  std::optional<std::string> expected;
};

class ExactAnsiTest : public ::testing::TestWithParam<ExactCase> {};

// A name goes into the code page whole or not at all, whatever the code page: one that
// cannot hold it, or would hold only a look-alike, gives nothing.
TEST_P(ExactAnsiTest, HoldsTheTextExactlyOrGivesNothing) {
  const ExactCase& c = GetParam();
  EXPECT_EQ(ExactAnsi(c.wide, c.codePage), c.expected);
  if (c.expected) {
    EXPECT_EQ(Widen(*c.expected, c.codePage), c.wide);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ExactAnsiTest,
    ::testing::Values(ExactCase{"Empty", L"", 1252, std::string()},
                      ExactCase{"Western", L"caf\u00e9.jpg", 1252, std::string("caf\xE9.jpg")},
                      ExactCase{"Cyrillic", L"\u0444\u043e\u0442\u043e.jpg", 1251,
                                std::string("\xF4\xEE\xF2\xEE.jpg")},
                      ExactCase{"NotInTheCodePage", L"\u0444.jpg", 1252, std::nullopt},
                      // Best fit would give "A".
                      ExactCase{"OnlyALookAlike", L"\u0100.jpg", 1252, std::nullopt},
                      // A UTF-8 code page holds every character, and takes no default character.
                      ExactCase{"Utf8", L"caf\u00e9 \u0444 \u4e2d.jpg", CP_UTF8,
                                std::string("caf\xC3\xA9 \xD1\x84 \xE4\xB8\xAD.jpg")},
                      ExactCase{"Utf8LoneSurrogate", L"a\xD800.jpg", CP_UTF8, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NarrowTest, PutsAQuestionMarkForWhatTheCodePageCannotHold) {
  EXPECT_EQ(Narrow(L"\u4e2d\u00e9.jpg", 1252), "?\xE9.jpg");
  EXPECT_EQ(Narrow(L"\u4e2d.jpg", CP_UTF8), "\xE4\xB8\xAD.jpg");
  EXPECT_EQ(Narrow(L"", 1252), "");
}

}  // namespace
}  // namespace merovane
