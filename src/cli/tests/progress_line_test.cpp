#include "merovane/cli/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace merovane {
namespace {

using std::chrono::milliseconds;

// A run's calls, each at a time since the run started.
struct Call {
  milliseconds at;
  std::int32_t done;
};

struct ProgressCase {
  const char* name;
  std::vector<Call> calls;
  const char* shown;  // what the terminal holds before Clear()
  const char* wiped;  // what Clear() adds
};

class ProgressLineTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLineTest, ShowsOnlyLongRunsAndWipesWhatItShowed) {
  ProgressLine::Clock::time_point now{};
  std::ostringstream terminal;
  ProgressLine progress(terminal, [&] { return now; });
  for (const Call& call : GetParam().calls) {
    now = ProgressLine::Clock::time_point{} + call.at;
    EXPECT_TRUE(progress.Advance(call.done, 2000));
  }
  EXPECT_EQ(terminal.str(), GetParam().shown);
  progress.Clear();
  EXPECT_EQ(terminal.str(), std::string(GetParam().shown) + GetParam().wiped);
  progress.Clear();  // a second time adds nothing
  EXPECT_EQ(terminal.str(), std::string(GetParam().shown) + GetParam().wiped);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressLineTest,
    ::testing::Values(
        ProgressCase{"Quick", {{milliseconds(0), 0}, {milliseconds(499), 2000}}, "", ""},
        ProgressCase{"Long",
                     {{milliseconds(0), 0},
                      {milliseconds(400), 5},
                      {milliseconds(500), 6},
                      {milliseconds(550), 7},
                      {milliseconds(599), 8},
                      {milliseconds(600), 1500},
                      {milliseconds(900), 2000}},
                     "\r6 / 2000\r1500 / 2000\r2000 / 2000",
                     "\r           \r"},
        // The listing alone took long: the line shows from the first call.
        ProgressCase{"SlowListing", {{milliseconds(800), 0}}, "\r0 / 2000", "\r        \r"}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST(ProgressLineShorterTextTest, LeavesNoDigitsOfALongerOneBehind) {
  ProgressLine::Clock::time_point now{};
  std::ostringstream terminal;
  ProgressLine progress(terminal, [&] { return now; });
  now += milliseconds(600);
  progress.Advance(10000, 10000);
  now += milliseconds(100);
  progress.Advance(7, 9);  // not a run's sequence, but any text that is shorter
  EXPECT_EQ(terminal.str(), "\r10000 / 10000\r7 / 9        ");
}

// Frames: the time left is what the frames so far took, for the frames to come.
TEST(ProgressLineFramesTest, ShowsFramesAndTheTimeLeft) {
  ProgressLine::Clock::time_point now{};
  std::ostringstream terminal;
  ProgressLine progress(terminal, [&] { return now; });
  const auto at = [&](int ms, std::int64_t done) {
    now = ProgressLine::Clock::time_point{} + milliseconds(ms);
    progress.AdvanceFrames(done, 9000);
  };
  at(0, 0);
  at(300, 10);  // still quiet
  at(1000, 100);
  at(1050, 105);  // too soon after the last
  at(60000, 6000);
  at(61000, 9000);
  EXPECT_EQ(terminal.str(),
            "\r100 / 9000 frames, 1:29 left"
            "\r6000 / 9000 frames, 0:30 left"
            "\r9000 / 9000 frames           ");
}

}  // namespace
}  // namespace merovane
