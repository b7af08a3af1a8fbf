// Whole runs that succeed on what a user can throw at them: zooms at and past the 32-bit
// limits, negative and inverted zooms, odd Delay texts, and photo names of every kind.
// The numbers are those of the presets' arithmetic with its 32-bit wrap-around; the
// sanitizer build runs these too, so none of it may be undefined behaviour.
#include <gtest/gtest.h>
#include <unistd.h>

#include "folder_snapshot.h"
#include "merovane/show/generator.h"
#include "merovane/show/motion_presets.h"
#include "merovane/show/show_file.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::MakeJpeg;
using testing::ReadFile;
using testing::SplitCrLfLines;
using testing::TempDir;
using testing::WriteFile;

// Always preset 0, and a random zoom of one half.
class FirstPresetRandom final : public RandomSource {
 public:
  void Seed(std::uint32_t) override {}
  std::int32_t Below(std::int32_t) override { return 0; }
  double Fraction() override { return 0.5; }
};

class ExtremeRunTest : public ::testing::Test {
 protected:
  std::vector<std::string> Run() {
    const auto files = MakeSystemFileSystem();
    FixedClock clock(0);
    FirstPresetRandom random;
    ShowServices services{*files, clock, random};
    GenerateShow(dir / "any.jpg", settings, services);
    return SplitCrLfLines(ReadFile(dir / "my.psh"));
  }

  TempDir dir;
  ShowSettings settings;
};

struct ZoomCase {
  const char* zoom1;
  const char* zoom2;
  bool randomZoom;
  // Preset 0 of a 640 x 480 photo, whose pan factors are both 1; or the run's error.
  std::int32_t zoom, zoomEnd, offsetEnd;
  const char* error;
};

class ZoomLimitsTest : public ExtremeRunTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomLimitsTest, GiveTheirArithmeticOrItsError) {
  const ZoomCase& c = GetParam();
  settings.zoom1 = c.zoom1;
  settings.zoom2 = c.zoom2;
  settings.randomZoom = c.randomZoom;
  WriteFile(dir / "a.jpg", MakeJpeg({640, 480}));
  if (c.error) {
    try {
      Run();
      FAIL() << "no error";
    } catch (const FloatError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
    return;
  }
  const auto lines = Run();
  ASSERT_EQ(lines.size(), 47u + kLinesPerCell);
  EXPECT_EQ(lines[50], "cell[0].zoom=" + std::to_string(c.zoom));
  EXPECT_EQ(lines[51], "cell[0].zoomEnd=" + std::to_string(c.zoomEnd));
  EXPECT_EQ(lines[56], "cell[0].offsetEndX=" + std::to_string(c.offsetEnd));
  EXPECT_EQ(lines[57], "cell[0].offsetEndY=" + std::to_string(c.offsetEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, ZoomLimitsTest,
    ::testing::Values(
        // 21474836.47 x 10000 and 2147483647 x 100 both keep the low 32 bits of
        // 214748364700, which are -100; equal zooms never pan.
        ZoomCase{"2147483647", "2147483647", false, -100, -100, 0, nullptr},
        // -2147483649 is read to its end and wraps to 2147483647.
        ZoomCase{"-2147483649", "2147483647", false, -100, -100, 0, nullptr},
        // The span wraps to -1, so the end zoom is Round(-2147483649), wrapped to
        // 2147483647; 2147483647 / -21474836.48 - 100 halves to about -100.
        ZoomCase{"-2147483648", "$7FFFFFFF", false, 0, -100, -10000, nullptr},
        // Random zoom halfway: Round(-2147483648.5) is -2147483648 (ties to even); B wraps
        // to 0 and the quotient is exactly 100.
        ZoomCase{"-2147483648", "2147483647", true, 0, 0, 0, nullptr},
        // 99999999999 stops early at 999999999; A is 99999999900 wrapped to 1215752092,
        // and 200 / 9999999.99 - 100 halves to -50.
        ZoomCase{"99999999999", "200", false, 1215752092, 20000, -5000, nullptr},
        // 2147483647 / 0.01 - 100 halves to 107374182300, whose low 32 bits are -100.
        ZoomCase{"1", "2147483647", false, 100, -100, -10000, nullptr},
        ZoomCase{"200", "100", false, 20000, 10000, -2500, nullptr},
        ZoomCase{"-50", "-75", false, -5000, -7500, 2500, nullptr},
        ZoomCase{"", "200", false, 0, 0, 0, "Floating point division by zero"},
        ZoomCase{"abc", "", false, 0, 0, 0, "Invalid floating point operation"},
        ZoomCase{"-0", "$0", true, 0, 0, 0, "Invalid floating point operation"}));

struct DelayCase {
  std::string delay;
  std::string timeLine;
};

class DelayTextTest : public ExtremeRunTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTextTest, IsWrittenAsTyped) {
  settings.delay = GetParam().delay;
  WriteFile(dir / "a.jpg", MakeJpeg({640, 480}));
  WriteFile(dir / "b.jpg", MakeJpeg({640, 480}));
  const auto lines = Run();
  ASSERT_EQ(lines.size(), 47u + 2 * kLinesPerCell);
  EXPECT_EQ(lines[47 + 11 + kCellTimeLine], "cell[0]." + GetParam().timeLine);
  EXPECT_EQ(lines[47 + kLinesPerCell + 11 + kCellTimeLine], "cell[1]." + GetParam().timeLine);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayTextTest,
    ::testing::Values(DelayCase{"", "time=000"}, DelayCase{"+3", "time=+3000"},
                      DelayCase{"-1", "time=-1000"}, DelayCase{" 10 ", "time= 10 000"},
                      DelayCase{"99999999999999999999", "time=99999999999999999999000"},
                      DelayCase{std::string(100000, '9'),
                                "time=" + std::string(100000, '9') + "000"},
                      DelayCase{"\xB5\xFF",
                                "time=\xB5\xFF"
                                "000"}));

// Every name is written byte for byte; links to photos count, the rest does not.
TEST_F(ExtremeRunTest, HostileNamesAreWrittenAsTheyAre) {
  const std::string longest = std::string(251, 'n') + ".jpg";
  for (const std::string name :
       {"a b=c[1].jpg", "\xFF\x80.JPG", "Case.jpg", "case.jpg", longest.c_str()})
    WriteFile(dir / name, MakeJpeg({1920, 1080}));
  ASSERT_EQ(::symlink("case.jpg", (dir / "link.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("loop.jpg", (dir / "loop.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("gone.jpg", (dir / "dangling.jpg").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0644), 0);
  const auto lines = Run();
  const std::vector<std::string> expected = {"a b=c[1].jpg", "Case.jpg", "case.jpg",
                                             "link.jpg",     longest,    "\xFF\x80.JPG"};
  ASSERT_EQ(lines.size(), 47u + expected.size() * kLinesPerCell);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[47 + i * kLinesPerCell + 1],
              "cell[" + std::to_string(i) + "].image=" + expected[i]);
    EXPECT_EQ(lines[47 + i * kLinesPerCell + 9], "cell[" + std::to_string(i) + "].offsetEndX=4100");
  }
  EXPECT_TRUE(testing::ShowTemporariesIn(dir.path()).empty());
}

}  // namespace
}  // namespace merovane
