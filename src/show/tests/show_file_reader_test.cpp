#include "merovane/show/show_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "merovane/show/generator.h"
#include "merovane/testing/fixtures.h"
#include "test_doubles.h"

namespace merovane {
namespace {

using testing::JpegOptions;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::ScriptedRandom;
using testing::TempDir;
using testing::WriteFile;

// One whole cell as written by hand, LF ended.
std::string Cell(int index, const std::string& image, int zoom) {
  const std::string prefix = "cell[" + std::to_string(index) + "].";
  return prefix + "imageEnable=1\n" + prefix + "image=" + image + "\n" + prefix +
         "zoom=" + std::to_string(zoom) + "\n" + prefix + "zoomEnd=20000\n" + prefix +
         "offsetX=-150\n" + prefix + "offsetY=25\n" + prefix + "offsetEndX=300\n" + prefix +
         "offsetEndY=-40\n" + prefix + "time=6000\n" + prefix + "transTime=2000\n";
}

TEST(ShowFileReaderTest, ReadsBackWhatARunWroteAndKept) {
  TempDir dir;
  WriteFile(dir / "b.jpg", MakeJpeg(JpegOptions{1920, 1080}));
  WriteFile(dir / "A.JPG", MakeJpeg(JpegOptions{640, 480}));
  WriteFile(dir / "c = d.jpg", MakeJpeg(JpegOptions{800, 1200}));
  auto files = MakeSystemFileSystem();
  FixedClock clock{1234};
  ScriptedRandom random({3, 7, 1});
  Show made;
  ShowServices services{*files, clock, random};
  services.made = &made;
  ShowSettings settings;
  settings.delay = "4";
  ASSERT_EQ(GenerateShow(dir / "b.jpg", settings, services), 3);

  const Show read = ReadShowFile(dir / "my.psh");
  EXPECT_EQ(read.folder, made.folder);
  EXPECT_EQ(read.cells, made.cells);
  ASSERT_EQ(read.cells.size(), 3u);
  EXPECT_EQ(read.cells[1].image, "b.jpg");
  EXPECT_EQ(read.cells[2].image, "c = d.jpg");  // the value is all after the first "="
}

TEST(ShowFileReaderTest, TakesLfEndingsAndPassesOverUnknownKeysAndTheHeader) {
  const std::string text =
      "Photodex(R) ProShow(TM) Show File Version=0\n"
      "title=Trip\n"
      "cells=2\n" +
      Cell(0, "one.jpg", 11000) + "cell[0].somethingNew=7\n" + Cell(1, "sub/two.jpg", 12000) +
      "cell[1].zoomAccelType=2\n";
  const Show show = ParseShowFile(text, "trip.psh", "/photos");
  EXPECT_EQ(show.folder, "/photos");
  ASSERT_EQ(show.cells.size(), 2u);
  const ShowCell& first = show.cells[0];
  EXPECT_EQ(first.image, "one.jpg");
  EXPECT_EQ(first.motion.zoom, 11000);
  EXPECT_EQ(first.motion.zoomEnd, 20000);
  EXPECT_EQ(first.motion.offsetX, -150);
  EXPECT_EQ(first.motion.offsetY, 25);
  EXPECT_EQ(first.motion.offsetEndX, 300);
  EXPECT_EQ(first.motion.offsetEndY, -40);
  EXPECT_EQ(first.timeMs, 6000);
  EXPECT_EQ(first.transitionMs, 2000);
  EXPECT_EQ(show.cells[1].image, "sub/two.jpg");
  EXPECT_EQ(show.cells[1].motion.zoom, 12000);
  EXPECT_EQ(show.cells[1].motion.zoomAccelType, 2);
}

TEST(ShowFileReaderTest, ReadsNumbersAsAPlayerDoes) {
  std::string text = Cell(0, "a.jpg", 0);
  text.replace(text.find("zoom=0"), 6, "zoom= 12abc");
  text.replace(text.find("offsetX=-150"), 12, "offsetX=$1F");
  text.replace(text.find("time=6000"), 9, "time=-5");
  const Show show = ParseShowFile(text, "a.psh", "");
  EXPECT_EQ(show.cells[0].motion.zoom, 12);
  EXPECT_EQ(show.cells[0].motion.offsetX, 31);
  EXPECT_EQ(show.cells[0].timeMs, -5);
}

TEST(ShowFileReaderTest, AFileWithoutCellsGivesAnEmptyShow) {
  EXPECT_TRUE(ParseShowFile("title=x\r\ncells=0\r\n", "a.psh", "").cells.empty());
  EXPECT_TRUE(ParseShowFile("", "a.psh", "").cells.empty());
}

struct BadShowCase {
  const char* name;
  std::string text;
  std::string error;
};

void PrintTo(const BadShowCase& c, std::ostream* out) {
  *out << c.name;
}

class BadShowFileTest : public ::testing::TestWithParam<BadShowCase> {};

TEST_P(BadShowFileTest, StopsNamingTheLine) {
  try {
    ParseShowFile(GetParam().text, "trip.psh", "");
    FAIL() << "no error";
  } catch (const ShowFileError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
}

std::string WithoutLine(std::string text, const std::string& line) {
  return text.erase(text.find(line), line.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadShowFileTest,
    ::testing::Values(
        BadShowCase{"NoEquals", "title=x\r\nno equals here\r\n",
                    "Line 2 of trip.psh is not a key=value line"},
        BadShowCase{"EmptyKey", "title=x\n=5\n", "Line 2 of trip.psh is not a key=value line"},
        BadShowCase{"BlankLine", Cell(0, "a.jpg", 1) + "\n" + Cell(1, "b.jpg", 1),
                    "Line 11 of trip.psh is not a key=value line"},
        BadShowCase{"SkippedCell", Cell(0, "a.jpg", 1) + Cell(2, "b.jpg", 1),
                    "Line 11 of trip.psh holds cell 2 after cell 0"},
        BadShowCase{"BackToAnEarlierCell",
                    Cell(0, "a.jpg", 1) + Cell(1, "b.jpg", 1) + "cell[0].zoom=5\n",
                    "Line 21 of trip.psh holds cell 0 after cell 1"},
        BadShowCase{"FirstCellNotZero", "title=x\n" + Cell(1, "b.jpg", 1),
                    "Line 2 of trip.psh holds cell 1 before cell 0"},
        BadShowCase{"MissingZoomEnd",
                    "title=x\n" + WithoutLine(Cell(0, "a.jpg", 1), "cell[0].zoomEnd=20000\n") +
                        Cell(1, "b.jpg", 1),
                    "Line 2 of trip.psh starts cell 0, which has no zoomEnd"},
        BadShowCase{
            "LastCellMissingOffset",
            Cell(0, "a.jpg", 1) + WithoutLine(Cell(1, "b.jpg", 1), "cell[1].offsetEndY=-40\n"),
            "Line 11 of trip.psh starts cell 1, which has no offsetEndY"},
        BadShowCase{"MissingImage", WithoutLine(Cell(0, "a.jpg", 1), "cell[0].image=a.jpg\n"),
                    "Line 1 of trip.psh starts cell 0, which has no image"},
        BadShowCase{"MissingTime", WithoutLine(Cell(0, "a.jpg", 1), "cell[0].time=6000\n"),
                    "Line 1 of trip.psh starts cell 0, which has no time"},
        // A name no file has, and one that would act on the terminal when echoed.
        BadShowCase{"NulInImageName",
                    Cell(0, "a.jpg", 1) + Cell(1, std::string("b.jpg\0.png", 11), 1),
                    "Line 12 of trip.psh names a photo with a control character"},
        BadShowCase{"EscapeInImageName", Cell(0, "\x1b]0;owned\x07a.jpg", 1),
                    "Line 2 of trip.psh names a photo with a control character"},
        BadShowCase{"CarriageReturnInImageName", Cell(0, "a\r.jpg", 1),
                    "Line 2 of trip.psh names a photo with a control character"},
        BadShowCase{"DeleteInImageName", Cell(0, "a\x7f.jpg", 1),
                    "Line 2 of trip.psh names a photo with a control character"},
        // Indexes a player's 32-bit numbers cannot hold, however many digits they take.
        BadShowCase{"CellIndexAboveInt32", Cell(0, "a.jpg", 1) + "cell[2147483648].zoom=1\n",
                    "Line 11 of trip.psh holds a cell index above 2147483647"},
        BadShowCase{"CellIndexOfTwentyDigits",
                    Cell(0, "a.jpg", 1) + "cell[99999999999999999999].image=b.jpg\n",
                    "Line 11 of trip.psh holds a cell index above 2147483647"},
        BadShowCase{"FirstCellIndexTooLarge", "title=x\ncell[00000000004294967296].zoom=1\n",
                    "Line 2 of trip.psh holds a cell index above 2147483647"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowFileReaderTest, AMissingFileIsNamed) {
  TempDir dir;
  EXPECT_THROW(
      {
        try {
          ReadShowFile(dir / "none.psh");
        } catch (const ShowFileError& error) {
          EXPECT_EQ(std::string(error.what()), "Cannot open file " + (dir / "none.psh"));
          throw;
        }
      },
      ShowFileError);
}

// Shows made elsewhere name photos by absolute paths or from a folder beside theirs.
TEST(ShowFileReaderTest, KeepsNamesThatAreAbsoluteOrLeadOutOfTheShowsFolder) {
  const Show show =
      ParseShowFile(Cell(0, "/home/ann/Photos/a.jpg", 1) + Cell(1, "../../trip/b.jpg", 1) +
                        Cell(2, "c d\xc3\xa9.jpg", 1),
                    "trip.psh", "/shows");
  ASSERT_EQ(show.cells.size(), 3u);
  EXPECT_EQ(show.cells[0].image, "/home/ann/Photos/a.jpg");
  EXPECT_EQ(show.cells[1].image, "../../trip/b.jpg");
  EXPECT_EQ(show.cells[2].image, "c d\xc3\xa9.jpg");
}

TEST(ShowFileReaderTest, AFileAboveTheLimitIsRefusedUnread) {
  TempDir dir;
  const std::string path = dir / "huge.psh";
  WriteFile(path, Cell(0, "a.jpg", 1));
  std::filesystem::resize_file(path, kLargestShowFile + 1);  // sparse: costs no disk
  try {
    ReadShowFile(path);
    FAIL() << "no error";
  } catch (const ShowFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "File " + path + " is larger than a show file may be (128 MB)");
  }
  // One byte less is read, and ends in a line of NUL bytes.
  std::filesystem::resize_file(path, kLargestShowFile);
  try {
    ReadShowFile(path);
    FAIL() << "no error";
  } catch (const ShowFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Line 11 of " + path + " is not a key=value line");
  }
}

TEST(ShowFileNameTest, EndsInPshInAnyCase) {
  for (const char* name : {"my.psh", "TRIP.PSH", "/a/b.Psh", ".psh"})
    EXPECT_TRUE(IsShowFileName(name)) << name;
  for (const char* name : {"my.psh.jpg", "psh", "a.ps", "/a/b.pshx", "a_psh"})
    EXPECT_FALSE(IsShowFileName(name)) << name;
}

}  // namespace
}  // namespace merovane
