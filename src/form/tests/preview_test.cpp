#include "merovane/form/preview.h"

#include <gtest/gtest.h>

namespace merovane::form {
namespace {

class TestClock final : public PreviewClock {
 public:
  double NowMs() override { return now; }
  double now = 5000;  // not 0: the player must measure from where the clock stood
};

// Three slides starting at 0, 2.5 s and 6 s of a 10 s show at 30 frames a second.
PreviewTimes ThreeSlides() {
  return {{{0, "img_0001.jpg"}, {2500, "img_0002.jpg"}, {6000, "img_0003.jpg"}}, 10000, 30, 300};
}

TEST(ClockTextTest, WholeSecondsRoundedDown) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {{0, "0:00"},       {999, "0:00"},      {12000, "0:12"},      {74999, "1:14"},
               {600000, "10:00"}, {3599999, "59:59"}, {3723000, "1:02:03"}, {-5, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.ms), c.text) << c.ms;
}

TEST(PreviewTextsTest, TitleAndSizes) {
  EXPECT_EQ(PreviewTitle("my.psh"), "Preview - my.psh");
  EXPECT_EQ(VideoSizeText(kVideoSizes[0]), "1440 x 1080");
}

TEST(FitFrameTest, LargestCentredFourByThree) {
  const struct {
    int width, height;
    FrameBox box;
  } cases[] = {
      {640, 480, {0, 0, 640, 480}},    // the designed area: the frame fills it
      {800, 480, {80, 0, 640, 480}},   // wider: black at the sides
      {640, 600, {0, 60, 640, 480}},   // taller: black above and below
      {1280, 960, {0, 0, 1280, 960}},  //
      {641, 481, {0, 0, 641, 481}},    // 481 is the nearest whole height to 641 x 3 / 4
      {101, 50, {17, 0, 67, 50}},      // 50 x 4 / 3 = 66.7
      {1, 1, {0, 0, 1, 1}},            // never empty
      {0, 480, {0, 0, 0, 0}},          // nothing to draw in
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitFrame(c.width, c.height), c.box) << c.width << " x " << c.height;
}

TEST(PreviewPlayerTest, PlayRunsWithTheClockAndPauseHolds) {
  TestClock clock;
  PreviewPlayer player(ThreeSlides(), clock);
  EXPECT_FALSE(player.playing());
  clock.now += 1000;
  EXPECT_EQ(player.PositionMs(), 0);  // paused: the clock moves, the show does not

  player.Play();
  clock.now += 1234;
  EXPECT_EQ(player.PositionMs(), 1234);
  EXPECT_EQ(player.FrameNow(), 37);  // 1.234 s x 30, rounded down

  player.Pause();
  clock.now += 4000;
  EXPECT_EQ(player.PositionMs(), 1234);
  EXPECT_FALSE(player.playing());

  player.TogglePlay();
  clock.now += 100;
  EXPECT_EQ(player.PositionMs(), 1334);
}

TEST(PreviewPlayerTest, StopsAtTheEndAndPlaysAgainFromTheStart) {
  TestClock clock;
  PreviewPlayer player(ThreeSlides(), clock);
  player.Play();
  clock.now += 25000;
  EXPECT_EQ(player.PositionMs(), 10000);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.FrameNow(), 299);  // the last frame, not one past it

  player.Play();
  EXPECT_EQ(player.PositionMs(), 0);
  clock.now += 40;
  EXPECT_EQ(player.PositionMs(), 40);
}

TEST(PreviewPlayerTest, SeekingKeepsPlayingOrPaused) {
  TestClock clock;
  PreviewPlayer player(ThreeSlides(), clock);
  player.SeekMs(7000);
  clock.now += 500;
  EXPECT_EQ(player.PositionMs(), 7000);

  player.Play();
  player.SeekMs(3000);
  clock.now += 500;
  EXPECT_EQ(player.PositionMs(), 3500);

  player.SeekMs(-20);
  EXPECT_EQ(player.PositionMs(), 0);
  player.SeekMs(99999);
  EXPECT_EQ(player.PositionMs(), 10000);
  EXPECT_FALSE(player.playing());  // sought to the end: nothing is left to play
}

TEST(PreviewPlayerTest, KeysGoWhereTheySay) {
  const struct {
    double fromMs;
    PreviewKey key;
    double toMs;
  } cases[] = {
      {3000, PreviewKey::kLeft, 0},       // in slide 2: slide 1's start
      {2500, PreviewKey::kLeft, 0},       // at slide 2's very start: slide 1's
      {7000, PreviewKey::kLeft, 2500},    //
      {1000, PreviewKey::kLeft, 0},       // the first slide has none before it
      {1000, PreviewKey::kRight, 2500},   //
      {2499, PreviewKey::kRight, 2500},   //
      {2500, PreviewKey::kRight, 6000},   //
      {7000, PreviewKey::kRight, 10000},  // after the last slide: the end
      {7000, PreviewKey::kHome, 0},       //
      {1000, PreviewKey::kEnd, 10000},    //
  };
  for (const auto& c : cases) {
    TestClock clock;
    PreviewPlayer player(ThreeSlides(), clock);
    player.SeekMs(c.fromMs);
    EXPECT_EQ(player.HandleKey(c.key), PreviewPlayer::KeyResult::kHandled);
    EXPECT_EQ(player.PositionMs(), c.toMs) << c.fromMs << " key " << static_cast<int>(c.key);
  }
}

TEST(PreviewPlayerTest, SpaceTogglesAndEscapeCloses) {
  TestClock clock;
  PreviewPlayer player(ThreeSlides(), clock);
  player.HandleKey(PreviewKey::kSpace);
  EXPECT_TRUE(player.playing());
  player.HandleKey(PreviewKey::kSpace);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(player.HandleKey(PreviewKey::kEscape), PreviewPlayer::KeyResult::kClose);
}

TEST(PreviewPlayerTest, TimeAndSlideTexts) {
  const struct {
    double ms;
    const char* time;
    const char* slide;
  } cases[] = {
      {0, "0:00 / 0:10", "1 / 3  img_0001.jpg"},    {2499, "0:02 / 0:10", "1 / 3  img_0001.jpg"},
      {2500, "0:02 / 0:10", "2 / 3  img_0002.jpg"},  // its transition in has begun
      {9999, "0:09 / 0:10", "3 / 3  img_0003.jpg"}, {10000, "0:10 / 0:10", "3 / 3  img_0003.jpg"},
  };
  for (const auto& c : cases) {
    TestClock clock;
    PreviewPlayer player(ThreeSlides(), clock);
    player.SeekMs(c.ms);
    EXPECT_EQ(player.TimeText(), c.time) << c.ms;
    EXPECT_EQ(player.SlideText(), c.slide) << c.ms;
  }
}

TEST(PreviewPlayerTest, SlidesStartingTogetherShowTheLater) {
  // Slides of no time and no transition start where the next does.
  TestClock clock;
  PreviewPlayer player({{{0, "a.jpg"}, {0, "b.jpg"}, {0, "c.jpg"}, {4000, "d.jpg"}}, 8000, 30, 240},
                       clock);
  EXPECT_EQ(player.SlideText(), "3 / 4  c.jpg");
  player.NextSlide();
  EXPECT_EQ(player.PositionMs(), 4000);
}

TEST(PreviewPlayerTest, FramesPassedOverWhilePlayingCountAsSkipped) {
  TestClock clock;
  PreviewPlayer player(ThreeSlides(), clock);
  player.Shown(0);
  player.Play();
  player.Shown(1);
  player.Shown(2);
  EXPECT_EQ(player.framesSkipped(), 0);
  player.Shown(5);  // 3 and 4 were never on screen
  EXPECT_EQ(player.framesSkipped(), 2);

  player.SeekMs(8000);  // a jump the user asked for
  player.Shown(240);
  EXPECT_EQ(player.framesSkipped(), 2);

  player.Pause();
  player.Shown(250);  // paused: a seek's frame, say
  EXPECT_EQ(player.framesSkipped(), 2);
}

}  // namespace
}  // namespace merovane::form
