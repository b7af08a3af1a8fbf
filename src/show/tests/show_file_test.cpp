#include "merovane/show/show_file.h"

#include <gtest/gtest.h>

#include "merovane/testing/fixtures.h"
#include "test_doubles.h"

namespace merovane {
namespace {

using testing::MemoryOutput;
using testing::SplitCrLfLines;

TEST(ShowFileTest, HeaderIsTheFortySixTemplateLines) {
  MemoryOutput output;
  ShowFileWriter writer(output, "10");
  writer.WriteHeader();
  writer.WriteCellCount(0);
  const auto lines = SplitCrLfLines(output.text);
  ASSERT_EQ(lines.size(), 47u);
  EXPECT_EQ(lines[0], "Photodex(R) ProShow(TM) Show File Version=0");
  EXPECT_EQ(lines[2], "fileName=my.psh");
  EXPECT_EQ(lines[29], "ctaLabel=ProShow Info");
  EXPECT_EQ(lines[30], "ctaURL=http://www.photodex.com");
  EXPECT_EQ(lines[45], "maxRenderHeight=600");
  EXPECT_EQ(lines[46], "cells=0");
  // Every line but the first is key=value without blanks around "=".
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto equals = lines[i].find('=');
    ASSERT_NE(equals, std::string::npos) << lines[i];
    EXPECT_NE(lines[i][equals - 1], ' ') << lines[i];
    EXPECT_NE(lines[i][equals + 1], ' ') << lines[i];
  }
}

struct TemplateTextCase {
  std::size_t index;
  const char* delay;
  const char* text;
};

class CellTemplateTextTest : public ::testing::TestWithParam<TemplateTextCase> {};

TEST_P(CellTemplateTextTest, TakesTheTextAfterTheFirstDot) {
  EXPECT_EQ(CellTemplateText(GetParam().index, GetParam().delay), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CellTemplateTextTest,
    ::testing::Values(TemplateTextCase{0, "10", "opacity=255"},
                      TemplateTextCase{8, "10", "sound.useDefault=1"},  // keeps later dots
                      TemplateTextCase{19, "10", "time=10000"},
                      TemplateTextCase{19, "", "time=000"}, TemplateTextCase{19, "7", "time=7000"},
                      TemplateTextCase{19, "+3", "time=+3000"},
                      TemplateTextCase{19, "2.5", "time=2.5000"},
                      TemplateTextCase{22, "10", "includeGlobalCaptions=1"}));

TEST(ShowFileTest, CellBlockIsThirtyFourPrefixedLines) {
  MemoryOutput output;
  ShowFileWriter writer(output, "10");
  writer.WriteCell(4, "My Photo 01.JPG", MotionPreset{1, 11000, 20000, 2, 2, 0, 0, -4100, 4100});
  const auto lines = SplitCrLfLines(output.text);
  const std::vector<std::string> expected = {
      "cell[4].imageEnable=1",
      "cell[4].image=My Photo 01.JPG",
      "cell[4].sizeMode=1",
      "cell[4].zoom=11000",
      "cell[4].zoomEnd=20000",
      "cell[4].zoomAccelType=2",
      "cell[4].panAccelType=2",
      "cell[4].offsetX=0",
      "cell[4].offsetY=0",
      "cell[4].offsetEndX=-4100",
      "cell[4].offsetEndY=4100",
      "cell[4].opacity=255",
      "cell[4].colorizeColor=8421504",
      "cell[4].rotationAccelType=3",
      "cell[4].aspectX=4",
      "cell[4].aspectY=3",
      "cell[4].background=1",
      "cell[4].bgDefault=1",
      "cell[4].bgSizeMode=2",
      "cell[4].sound.useDefault=1",
      "cell[4].sound.volume=100",
      "cell[4].sound.fadeIn=100",
      "cell[4].sound.fadeOut=100",
      "cell[4].sound.async=1",
      "cell[4].sound.musicUseDefault=1",
      "cell[4].sound.musicVolume=50",
      "cell[4].sound.musicFadeIn=100",
      "cell[4].sound.musicFadeOut=100",
      "cell[4].videoVolume=100",
      "cell[4].musicVolumeOffset=50",
      "cell[4].time=10000",
      "cell[4].transId=80",
      "cell[4].transTime=2000",
      "cell[4].includeGlobalCaptions=1",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(static_cast<int>(lines.size()), kLinesPerCell);
  EXPECT_EQ(output.writes, 1) << "a cell goes to the output in one piece";
}

// Cells in a row whose index grows by a digit, shrinks again or repeats: every line of each
// cell carries that cell's index and nothing of the one before.
TEST(ShowFileTest, EveryLineOfACellCarriesItsIndex) {
  MemoryOutput output;
  ShowFileWriter writer(output, "7");
  const std::int32_t indexes[] = {8, 9, 10, 11, 99, 100, 3, 3, 1000000, 12};
  for (const std::int32_t index : indexes) writer.WriteCell(index, "a.jpg", MotionPreset{});
  const auto lines = SplitCrLfLines(output.text);
  ASSERT_EQ(lines.size(), std::size(indexes) * kLinesPerCell);
  for (std::size_t cell = 0; cell < std::size(indexes); ++cell) {
    const std::string prefix = "cell[" + std::to_string(indexes[cell]) + "].";
    for (int line = 0; line < kLinesPerCell; ++line) {
      const std::string& text = lines[cell * kLinesPerCell + static_cast<std::size_t>(line)];
      ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
    }
    EXPECT_EQ(lines[cell * kLinesPerCell + 11], prefix + "opacity=255");
    EXPECT_EQ(lines[cell * kLinesPerCell + 30], prefix + "time=7000");
    EXPECT_EQ(lines[cell * kLinesPerCell + 33], prefix + "includeGlobalCaptions=1");
  }
}

TEST(ShowFileTest, WriteCellLineTakesAnyIndex) {
  MemoryOutput output;
  ShowFileWriter writer(output, "10");
  writer.WriteCellLine(-1, "x");
  writer.WriteCellLine(2147483647, "");
  EXPECT_EQ(output.text, "cell[-1].x\r\ncell[2147483647].\r\n");
}

}  // namespace
}  // namespace merovane
