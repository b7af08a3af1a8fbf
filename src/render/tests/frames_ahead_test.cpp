#include "merovane/render/frames_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace merovane {
namespace {

using namespace std::chrono_literals;

// What the drawers did, and a gate that lets them draw one frame per permit. Every frame is
// one colour, its red the index and its green the drawer's width, so a test can tell which
// frame at which size it got.
class DrawLog {
 public:
  explicit DrawLog(long permits = 1 << 30) : permits_(permits) {}

  FrameDrawerFactory Factory() {
    return [this](int width, int height) -> std::unique_ptr<FrameDrawer> {
      {
        const std::lock_guard lock(mutex_);
        sizes_.push_back({width, height});
        ++drawersAlive_;
      }
      changed_.notify_all();
      return std::make_unique<Drawer>(*this, width, height);
    };
  }

  void Permit(long n) {
    {
      const std::lock_guard lock(mutex_);
      permits_ += n;
    }
    changed_.notify_all();
  }
  void FailAt(std::set<std::int64_t> indices, std::string text) {
    const std::lock_guard lock(mutex_);
    failing_ = std::move(indices);
    failure_ = std::move(text);
  }

  // Waits (at most ten seconds) until `done` holds of the log.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, done);
  }
  std::vector<std::int64_t> drawn() {
    const std::lock_guard lock(mutex_);
    return drawn_;
  }
  std::vector<std::pair<int, int>> sizes() {
    const std::lock_guard lock(mutex_);
    return sizes_;
  }
  int drawersAlive() {
    const std::lock_guard lock(mutex_);
    return drawersAlive_;
  }
  // Guarded by the log's own lock, for WaitFor's conditions.
  const std::vector<std::int64_t>& drawnLocked() const { return drawn_; }
  bool busyLocked() const { return busy_; }

 private:
  class Drawer final : public FrameDrawer {
   public:
    Drawer(DrawLog& log, int width, int height) : log_(log), width_(width), height_(height) {}
    ~Drawer() override {
      {
        const std::lock_guard lock(log_.mutex_);
        --log_.drawersAlive_;
      }
      log_.changed_.notify_all();
    }
    void Draw(std::int64_t index, Frame& frame) override {
      std::unique_lock lock(log_.mutex_);
      log_.busy_ = true;
      log_.changed_.notify_all();
      log_.changed_.wait(lock, [&] { return log_.permits_ > 0; });
      --log_.permits_;
      log_.busy_ = false;
      log_.drawn_.push_back(index);
      log_.changed_.notify_all();
      if (log_.failing_.count(index)) throw std::runtime_error(log_.failure_);
      frame.layout = PixelLayout::Rgb24;
      frame.width = width_;
      frame.height = height_;
      frame.planes[0].width = width_;
      frame.planes[0].height = height_;
      frame.planes[0].stride = width_ * 3;
      frame.planes[0].bytes.resize(static_cast<std::size_t>(width_ * height_ * 3));
      for (std::size_t i = 0; i < frame.planes[0].bytes.size(); i += 3) {
        frame.planes[0].bytes[i] = static_cast<std::uint8_t>(index);
        frame.planes[0].bytes[i + 1] = static_cast<std::uint8_t>(width_);
        frame.planes[0].bytes[i + 2] = 7;
      }
    }

   private:
    DrawLog& log_;
    int width_;
    int height_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  long permits_;
  bool busy_ = false;
  int drawersAlive_ = 0;
  std::vector<std::int64_t> drawn_;
  std::vector<std::pair<int, int>> sizes_;
  std::set<std::int64_t> failing_;
  std::string failure_;
};

// Declared after the FramesAhead, opens the gate for good so that its thread can finish.
struct OpenGateAtEnd {
  DrawLog& log;
  ~OpenGateAtEnd() { log.Permit(1 << 30); }
};

// Waits for frame `index` and takes it; older frames taken meanwhile are passed over.
DrawnFrame TakeWhenDrawn(FramesAhead& ahead, std::int64_t index) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (std::optional<DrawnFrame> frame = ahead.Take(index); frame && frame->index == index)
      return std::move(*frame);
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "frame " << index << " was not drawn";
  return {};
}

// Counts the frames the drawing thread has handed over.
class HandedOver {
 public:
  std::function<void()> Callback() {
    return [this] {
      {
        const std::lock_guard lock(mutex_);
        ++count_;
      }
      told_.notify_all();
    };
  }
  bool WaitFor(int count) {
    std::unique_lock lock(mutex_);
    return told_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }
  int count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable told_;
  int count_ = 0;
};

TEST(FramesAheadTest, DrawsAFewFramesAheadOfTheClockAndNoMore) {
  DrawLog log;
  FramesAhead ahead(log.Factory(), 100, 64, 48, {}, 4);
  EXPECT_TRUE(log.WaitFor([&] { return log.drawnLocked().size() == 4; }));
  std::this_thread::sleep_for(50ms);  // time enough to draw more, were it to
  EXPECT_EQ(log.drawn(), (std::vector<std::int64_t>{0, 1, 2, 3}));

  const DrawnFrame first = TakeWhenDrawn(ahead, 0);
  EXPECT_EQ(first.index, 0);
  EXPECT_FALSE(first.failed);
  ASSERT_EQ(first.frame.width, 64);
  ASSERT_EQ(first.frame.height, 48);
  EXPECT_EQ(first.frame.planes[0].bytes[0], 0);
  EXPECT_EQ(first.frame.planes[0].bytes[1], 64);

  // Taking one makes room for one more.
  EXPECT_TRUE(log.WaitFor([&] { return log.drawnLocked().size() == 5; }));
  EXPECT_EQ(log.drawn().back(), 4);
  EXPECT_EQ(log.sizes(), (std::vector<std::pair<int, int>>{{64, 48}}));
}

TEST(FramesAheadTest, TakeGivesTheNewestFrameAtOrBeforeTheClock) {
  DrawLog log;
  HandedOver handed;
  FramesAhead ahead(log.Factory(), 100, 8, 6, handed.Callback(), 4);
  ASSERT_TRUE(handed.WaitFor(4));
  const std::optional<DrawnFrame> newest = ahead.Take(2);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->index, 2);  // 0 and 1 were passed over
  EXPECT_EQ(ahead.Take(3)->index, 3);
  EXPECT_FALSE(ahead.Take(3));  // nothing newer is due yet
}

TEST(FramesAheadTest, ADrawerBehindTheClockJumpsToIt) {
  DrawLog log(0);  // every frame waits for a permit
  FramesAhead ahead(log.Factory(), 100, 8, 6, {}, 4);
  const OpenGateAtEnd open{log};
  EXPECT_TRUE(log.WaitFor([&] { return log.busyLocked(); }));  // frame 0 has begun
  ahead.Want(10);                                              // meanwhile the clock has gone on
  log.Permit(3);
  EXPECT_TRUE(log.WaitFor([&] { return log.drawnLocked().size() == 3; }));
  // Frame 0 was begun and is finished; then drawing goes on from the clock's frame.
  EXPECT_EQ(log.drawn(), (std::vector<std::int64_t>{0, 10, 11}));
  EXPECT_EQ(TakeWhenDrawn(ahead, 10).index, 10);
}

TEST(FramesAheadTest, SeekDropsWhatWasDrawnAndDrawsTheSoughtFrame) {
  DrawLog log;
  FramesAhead ahead(log.Factory(), 100, 8, 6, {}, 2);
  EXPECT_TRUE(log.WaitFor([&] { return log.drawnLocked().size() == 2; }));
  ahead.Seek(50);
  EXPECT_TRUE(log.WaitFor([&] { return log.drawnLocked().size() == 4; }));
  EXPECT_EQ(log.drawn(), (std::vector<std::int64_t>{0, 1, 50, 51}));
  EXPECT_FALSE(ahead.Take(49));  // frames 0 and 1 are gone
  EXPECT_EQ(TakeWhenDrawn(ahead, 50).index, 50);

  ahead.Seek(7);  // back
  EXPECT_EQ(TakeWhenDrawn(ahead, 7).index, 7);
  EXPECT_EQ(log.sizes().size(), 1U);  // a seek is no new size
}

TEST(FramesAheadTest, ResizeMakesADrawerOfTheNewSizeAndRedraws) {
  DrawLog log;
  FramesAhead ahead(log.Factory(), 100, 8, 6, {}, 2);
  EXPECT_EQ(TakeWhenDrawn(ahead, 0).frame.width, 8);
  ahead.Resize(40, 30, 0);
  const DrawnFrame redrawn = TakeWhenDrawn(ahead, 0);
  EXPECT_EQ(redrawn.index, 0);
  EXPECT_EQ(redrawn.frame.width, 40);
  EXPECT_EQ(redrawn.frame.height, 30);
  EXPECT_EQ(redrawn.frame.planes[0].bytes[1], 40);
  EXPECT_EQ(log.sizes(), (std::vector<std::pair<int, int>>{{8, 6}, {40, 30}}));
  EXPECT_EQ(log.drawersAlive(), 1);  // the old one was let go before the new one was made
}

TEST(FramesAheadTest, AFailedFrameIsBlackItsErrorToldOnceAndTheRestDrawn) {
  DrawLog log;
  const std::string text = "Cannot open file b.jpg (slide 2)";
  log.FailAt({3, 4, 5}, text);
  FramesAhead ahead(log.Factory(), 10, 4, 3, {}, 2);
  std::vector<std::string> errors;
  for (std::int64_t k = 0; k < 10; ++k) {
    const DrawnFrame frame = TakeWhenDrawn(ahead, k);
    EXPECT_EQ(frame.index, k);
    const bool bad = k >= 3 && k <= 5;
    EXPECT_EQ(frame.failed, bad) << k;
    ASSERT_EQ(frame.frame.planes[0].bytes.size(), 4U * 3U * 3U);
    EXPECT_EQ(frame.frame.planes[0].bytes[2], bad ? 0 : 7) << k;
    for (std::string& e : ahead.TakeErrors()) errors.push_back(std::move(e));
  }
  EXPECT_EQ(errors, std::vector<std::string>{text});
}

TEST(FramesAheadTest, ADrawerThatCannotBeMadeGivesBlackFramesAndItsError) {
  FramesAhead ahead(
      [](int, int) -> std::unique_ptr<FrameDrawer> {
        throw std::runtime_error("A show without a slide");
      },
      3, 4, 3);
  const DrawnFrame frame = TakeWhenDrawn(ahead, 0);
  EXPECT_TRUE(frame.failed);
  EXPECT_EQ(ahead.TakeErrors(), std::vector<std::string>{"A show without a slide"});
}

TEST(FramesAheadTest, DestroyingItDuringADrawLetsGoOfEverything) {
  DrawLog log(0);
  std::thread release;
  {
    FramesAhead ahead(log.Factory(), 100, 8, 6);
    EXPECT_TRUE(log.WaitFor([&] { return log.busyLocked(); }));
    // Frame 0 ends only once the destructor waits for it.
    release = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      log.Permit(1);
    });
  }
  release.join();
  // The thread has finished its frame, drawn no more, and its drawer is gone.
  EXPECT_EQ(log.drawn(), std::vector<std::int64_t>{0});
  EXPECT_EQ(log.drawersAlive(), 0);
}

TEST(FramesAheadTest, TellsTheWindowOfEachFrame) {
  DrawLog log;
  HandedOver handed;
  FramesAhead ahead(log.Factory(), 3, 4, 3, handed.Callback());
  EXPECT_TRUE(handed.WaitFor(3));  // the show has three
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(handed.count(), 3);
}

}  // namespace
}  // namespace merovane
