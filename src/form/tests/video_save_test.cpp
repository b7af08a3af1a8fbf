// Saving a video from the preview: the save's thread, the video program's lines and how its
// end is read, and the preview's own part (the dialog, the progress, cancel, errors, close).
#include "merovane/form/video_save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "merovane/form/preview_behaviour.h"
#include "merovane/platform/photo_folder.h"

namespace merovane::form {
namespace {

using namespace std::chrono_literals;
using Progress = std::function<bool(std::int64_t, std::int64_t)>;
using Step = std::pair<std::int64_t, std::int64_t>;

Show TwoSlides(std::string folder) {
  MotionPreset motion;
  motion.zoom = motion.zoomEnd = 10000;
  return {std::move(folder), {{"a.jpg", motion, 1000, 500}, {"b.jpg", motion, 1000, 500}}};
}

const VideoRequest kRequest{"/videos/trip.mp4", {1280, 720}, ""};

// A writer that runs as told: frames one after another until stopped, then an error or not.
class ScriptedWriter final : public VideoWriter {
 public:
  bool Write(const Show&, const VideoRequest& request, const Progress& progress) override {
    written.push_back(request);
    for (std::int64_t done = 1; done <= frames; ++done) {
      if (!progress(done, frames)) return false;
      if (waitForCancel) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return interrupted; });
      }
    }
    if (!error.empty()) throw std::runtime_error(error);
    return true;
  }
  void Interrupt() override {
    {
      const std::lock_guard lock(mutex);
      interrupted = true;
    }
    changed.notify_all();
  }

  std::int64_t frames = 3;
  bool waitForCancel = false;  // after each frame, until interrupted
  std::string error;
  std::vector<VideoRequest> written;
  std::mutex mutex;
  std::condition_variable changed;
  bool interrupted = false;
};

bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(VideoSaveTest, RunsOnItsOwnThreadAndHandsOverHowItEnded) {
  const struct {
    std::string error;
    bool cancel;
    std::string expected;  // the error handed over; none when empty
  } cases[] = {{"", false, ""},
               {"The folder cannot be written", false, "The folder cannot be written"},
               // Cancelled, a writer's complaint about it is nothing to tell.
               {"The video was stopped", true, ""}};
  for (const auto& c : cases) {
    ScriptedWriter writer;
    writer.error = c.error;
    writer.waitForCancel = c.cancel;
    std::atomic<int> changes{0};
    VideoSave save(writer, TwoSlides("/show"), kRequest, [&] { ++changes; });
    if (c.cancel) {
      ASSERT_TRUE(Eventually([&] { return save.done() == 1; }));
      save.Cancel();
    }
    ASSERT_TRUE(Eventually([&] { return save.ended(); }));
    // Cancelled after frame 1, the writer is told to stop at its next frame.
    EXPECT_EQ(save.done(), c.cancel ? 2 : 3);
    EXPECT_EQ(save.total(), 3);
    EXPECT_GE(changes.load(), c.cancel ? 2 : 4) << "after each frame and at the end";
    const std::exception_ptr error = save.TakeError();
    if (c.expected.empty()) {
      EXPECT_FALSE(error) << c.error;
    } else {
      ASSERT_TRUE(error);
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.expected);
      }
    }
    EXPECT_EQ(writer.written, std::vector<VideoRequest>{kRequest});
  }
}

// A writer blocked where no stop reaches it (a share that does not answer) is aborted, so that
// the closing window is not held.
TEST(VideoSaveTest, DroppedWithAWriterThatDoesNotStopItAbortsIt) {
  class Stuck final : public VideoWriter {
   public:
    bool Write(const Show&, const VideoRequest&, const Progress& progress) override {
      progress(1, 3);
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return aborted; });
      return false;
    }
    void Abort() override {
      {
        const std::lock_guard lock(mutex);
        aborted = true;
      }
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;
  } writer;
  auto save = std::make_unique<VideoSave>(writer, TwoSlides("/show"), kRequest, [] {});
  ASSERT_TRUE(Eventually([&] { return save->done() == 1; }));
  save.reset();
  EXPECT_TRUE(writer.aborted);
}

TEST(VideoSaveTest, DroppedWhileWritingItCancelsAndWaitsForTheEnd) {
  ScriptedWriter writer;
  writer.waitForCancel = true;
  auto save = std::make_unique<VideoSave>(writer, TwoSlides("/show"), kRequest, [] {});
  ASSERT_TRUE(Eventually([&] { return save->done() == 1; }));
  save.reset();
  EXPECT_TRUE(writer.interrupted);
}

// A child process that gives the lines it is told, and records what was asked of it.
class ScriptedChild final : public ChildProcess {
 public:
  struct Record {
    std::string program;
    std::vector<std::string> arguments;
    bool inputClosed = false;
    bool killed = false;
  };
  ScriptedChild(std::deque<std::string> lines, int code, Record& record)
      : lines_(std::move(lines)), code_(code), record_(record) {}
  std::optional<std::string> ReadLine() override {
    // A child asked to stop says nothing more.
    if (lines_.empty() || record_.inputClosed) return std::nullopt;
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }
  void CloseInput() override { record_.inputClosed = true; }
  int Wait() override { return code_; }
  void Kill() override { record_.killed = true; }

 private:
  std::deque<std::string> lines_;
  int code_;
  Record& record_;
};

ChildStarter Scripted(std::deque<std::string> lines, int code, ScriptedChild::Record& record) {
  return [=, &record](const std::string& program, const std::vector<std::string>& arguments) {
    record.program = program;
    record.arguments = arguments;
    return std::make_unique<ScriptedChild>(lines, code, record);
  };
}

std::string Same(const std::string& text) {
  return text;
}

TEST(ChildVideoWriterTest, RunsTheVideoProgramOnTheShowFileWithTheRequest) {
  const std::string folder = std::string("/photos") + kPathSeparator + "trip";
  const std::string show = folder + kPathSeparator + "my.psh";
  const struct {
    VideoRequest request;
    std::vector<std::string> arguments;
  } cases[] = {
      {{"/v/a b.mp4", {1440, 1080}, ""},
       {"--video", "/v/a b.mp4", "--size", "1440x1080", "--progress-for-window", show}},
      {{"/v/\"x\".mp4", {1280, 720}, "/m/song one.mp3"},
       {"--video", "/v/\"x\".mp4", "--size", "1280x720", "--music", "/m/song one.mp3",
        "--progress-for-window", show}},
  };
  for (const auto& c : cases) {
    ScriptedChild::Record record;
    ChildVideoWriter writer("video-program", Same, Scripted({"done 45"}, 0, record));
    EXPECT_TRUE(writer.Write(TwoSlides(folder), c.request, [](auto, auto) { return true; }));
    EXPECT_EQ(record.program, "video-program");
    EXPECT_EQ(record.arguments, c.arguments);
  }

  // The show's path through the given conversion; one that would read as an option is not.
  ScriptedChild::Record record;
  ChildVideoWriter writer(
      "video-program", [](const std::string& text) { return "-" + text; },
      Scripted({"done 45"}, 0, record));
  writer.Write(TwoSlides(folder), kRequest, [](auto, auto) { return true; });
  EXPECT_EQ(record.arguments.back(), (std::string{'.', kPathSeparator} + "-" + show));
}

TEST(ChildVideoWriterTest, ReadsTheProgramsLinesAndItsEnd) {
  const struct {
    const char* name;
    std::deque<std::string> lines;
    int code;
    std::int64_t stopAt;  // progress says stop at this frame; 0 never
    std::vector<Step> told;
    bool finished;
    std::string error;  // thrown; none when empty
  } cases[] = {
      {"complete",
       {"frames 1 3", "frames 2 3", "frames 3 3", "done 3"},
       0,
       0,
       {{1, 3}, {2, 3}, {3, 3}},
       true,
       ""},
      {"other lines and malformed ones are passed over",
       {"frames 1 3", "frames x 3", "frames 2", "frames 2 3 4", "trip.mp4: 0:01.0, 3 frames",
        "framesx 9 9", "done 3"},
       0,
       0,
       {{1, 3}},
       true,
       ""},
      {"an error the program tells",
       {"frames 1 3", "error The photo a.jpg cannot be read."},
       1,
       0,
       {{1, 3}},
       false,
       "The photo a.jpg cannot be read."},
      {"an end without a word",
       {"frames 1 3"},
       3,
       0,
       {{1, 3}},
       false,
       "The video program ended without writing the video (exit code 3)"},
      {"done but failing at the end",
       {"done 3"},
       1,
       0,
       {},
       false,
       "The video program ended without writing the video (exit code 1)"},
      {"stopped",
       {"frames 1 3", "frames 2 3", "frames 3 3", "done 3"},
       1,
       2,
       {{1, 3}, {2, 3}},
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChild::Record record;
    ChildVideoWriter writer("video-program", Same, Scripted(c.lines, c.code, record));
    std::vector<Step> told;
    const auto progress = [&](std::int64_t done, std::int64_t total) {
      told.emplace_back(done, total);
      return done != c.stopAt;
    };
    if (c.error.empty()) {
      EXPECT_EQ(writer.Write(TwoSlides("/s"), kRequest, progress), c.finished);
    } else {
      try {
        writer.Write(TwoSlides("/s"), kRequest, progress);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(record.inputClosed, c.stopAt != 0) << "a stop is asked by closing its input";
    EXPECT_FALSE(record.killed);
  }
}

TEST(ChildVideoWriterTest, InterruptClosesTheRunningProgramsInputAndAbortKillsIt) {
  ScriptedChild::Record record;
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  // A child that blocks in its read until its input is closed.
  class BlockingChild final : public ChildProcess {
   public:
    BlockingChild(ScriptedChild::Record& record, std::mutex& mutex,
                  std::condition_variable& changed, bool& started)
        : record_(record), mutex_(mutex), changed_(changed), started_(started) {}
    std::optional<std::string> ReadLine() override {
      std::unique_lock lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return record_.inputClosed; });
      return std::nullopt;
    }
    void CloseInput() override {
      {
        const std::lock_guard lock(mutex_);
        record_.inputClosed = true;
      }
      changed_.notify_all();
    }
    int Wait() override { return 1; }
    void Kill() override { record_.killed = true; }

   private:
    ScriptedChild::Record& record_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
    bool& started_;
  };
  ChildVideoWriter writer("video-program", Same, [&](const std::string&, const auto&) {
    return std::make_unique<BlockingChild>(record, mutex, changed, started);
  });
  std::optional<bool> finished;
  std::thread saving(
      [&] { finished = writer.Write(TwoSlides("/s"), kRequest, [](auto, auto) { return true; }); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  writer.Abort();
  EXPECT_TRUE(record.killed);
  writer.Interrupt();
  saving.join();
  EXPECT_EQ(finished, std::optional<bool>(false)) << "stopped, not failed";
}

class TestClock final : public PreviewClock {
 public:
  double NowMs() override { return now; }
  double now = 1000;
};

// A window as the save sees it: the dialog's answer, what the window shows, its closing.
class SavingView final : public PreviewView {
 public:
  void ShowFrame(const Frame&) override {}
  void ShowPosition(std::int64_t ms, std::string_view, std::string_view) override { slider = ms; }
  void ShowPlaying(bool) override {}
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void CloseWindow() override {
    ++closes;
    if (onClose) onClose();
  }
  void WakeFromAnyThread() override { ++wakes; }
  std::optional<VideoRequest> ChooseVideo(const std::string& defaultPath) override {
    offered.push_back(defaultPath);
    if (duringDialog) duringDialog();
    return answer;
  }
  void ShowSaving(bool saving) override { savingShown.push_back(saving); }
  void ShowSaveProgress(std::int64_t done, std::int64_t total) override {
    progress.emplace_back(done, total);
  }

  std::optional<VideoRequest> answer = kRequest;
  std::function<void()> duringDialog;
  std::function<void()> onClose;
  std::vector<std::string> offered, errors;
  std::vector<bool> savingShown;
  std::vector<Step> progress;
  std::int64_t slider = -1;
  int closes = 0;
  std::atomic<int> wakes{0};
};

// A frame of black at any size, at once.
FrameDrawerFactory BlackFrames() {
  class Drawer final : public FrameDrawer {
   public:
    Drawer(int width, int height) : width_(width), height_(height) {}
    void Draw(std::int64_t, Frame& frame) override {
      ShapeFrame(frame, PixelLayout::Rgb24, width_, height_);
    }

   private:
    int width_, height_;
  };
  return [](int width, int height) { return std::make_unique<Drawer>(width, height); };
}

struct SavingPreview {
  explicit SavingPreview(std::int64_t frames = 3, std::string error = {}) {
    auto scripted = std::make_unique<ScriptedWriter>();
    scripted->frames = frames;
    scripted->error = std::move(error);
    writer = scripted.get();
    preview.SetVideoWriter(std::move(scripted));
  }
  bool TickUntil(const std::function<bool()>& done) {
    return Eventually([&] {
      preview.Tick();
      return done();
    });
  }

  TestClock clock;
  SavingView view;
  PreviewBehaviour preview{view, TwoSlides(std::string("/photos") + kPathSeparator + "trip"), clock,
                           BlackFrames()};
  ScriptedWriter* writer = nullptr;
};

TEST(PreviewSaveTest, OffersTheVideoBesideTheShowAndShowsTheSaveUntilItEnds) {
  SavingPreview p;
  p.preview.Open(64, 48);
  p.preview.SaveVideo();
  const std::string folder = std::string("/photos") + kPathSeparator + "trip";
  EXPECT_EQ(p.view.offered, std::vector<std::string>{folder + kPathSeparator + "my.mp4"});
  EXPECT_TRUE(p.preview.saving());
  ASSERT_TRUE(p.TickUntil([&] { return !p.preview.saving(); }));
  EXPECT_EQ(p.view.savingShown, (std::vector<bool>{true, false}));
  ASSERT_FALSE(p.view.progress.empty());
  EXPECT_EQ(p.view.progress.front(), Step(0, 0));
  for (std::size_t i = 1; i < p.view.progress.size(); ++i)
    EXPECT_GT(p.view.progress[i].first, p.view.progress[i - 1].first) << "only what changed";
  EXPECT_TRUE(p.view.errors.empty());
  EXPECT_EQ(p.writer->written, std::vector<VideoRequest>{kRequest});
}

TEST(PreviewSaveTest, WhatEndsASaveShowsAsIt) {
  const struct {
    const char* name;
    bool answered;
    std::string error;
    std::vector<bool> savingShown;
    std::vector<std::string> errors;
  } cases[] = {
      {"the dialog cancelled", false, "", {}, {}},
      {"an error goes to the error box with its full stop",
       true,
       "The disk is full",
       {true, false},
       {"The disk is full."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavingPreview p(3, c.error);
    if (!c.answered) p.view.answer.reset();
    p.preview.Open(64, 48);
    p.preview.SaveVideo();
    ASSERT_TRUE(p.TickUntil([&] { return !p.preview.saving(); }));
    p.preview.Tick();
    EXPECT_EQ(p.view.savingShown, c.savingShown);
    EXPECT_EQ(p.view.errors, c.errors);
    EXPECT_EQ(p.writer->written.size(), c.answered ? 1u : 0u);
  }
}

TEST(PreviewSaveTest, CancelAndCloseStopTheSaveAndASecondSaveWaitsForTheFirst) {
  SavingPreview p;
  p.writer->waitForCancel = true;
  p.preview.Open(64, 48);
  p.preview.SaveVideo();
  ASSERT_TRUE(p.TickUntil([&] { return p.view.progress.back() == Step(1, 3); }));
  p.preview.SaveVideo();  // while one is under way: nothing
  EXPECT_EQ(p.view.offered.size(), 1u);
  p.preview.CancelSave();
  ASSERT_TRUE(p.TickUntil([&] { return !p.preview.saving(); }));
  EXPECT_TRUE(p.view.errors.empty());
  EXPECT_EQ(p.view.savingShown, (std::vector<bool>{true, false}));

  p.writer->interrupted = false;
  p.preview.SaveVideo();
  ASSERT_TRUE(p.TickUntil([&] { return p.view.progress.back() == Step(1, 3); }));
  p.preview.Stop();  // the window closes
  EXPECT_TRUE(p.writer->interrupted);
  EXPECT_FALSE(p.preview.saving());
}

TEST(PreviewSaveTest, ClosedWhileItsDialogIsUpNothingIsSaved) {
  SavingPreview p;
  p.preview.Open(64, 48);
  p.view.duringDialog = [&] { p.preview.Stop(); };
  p.preview.SaveVideo();
  EXPECT_FALSE(p.preview.saving());
  EXPECT_TRUE(p.writer->written.empty());
}

TEST(PreviewSharedRulesTest, KeysWithoutModifiersOnly) {
  const PreviewKeyCodes codes{1, 2, 3, 4, 5, 6};
  const struct {
    int code;
    bool modifier;
    std::optional<PreviewKey> key;
  } cases[] = {{1, false, PreviewKey::kSpace}, {2, false, PreviewKey::kLeft},
               {3, false, PreviewKey::kRight}, {4, false, PreviewKey::kHome},
               {5, false, PreviewKey::kEnd},   {6, false, PreviewKey::kEscape},
               {7, false, std::nullopt},       {2, true, std::nullopt},
               {6, true, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(PreviewKeyOf(c.code, c.modifier, codes), c.key) << c.code << " " << c.modifier;
}

TEST(PreviewSharedRulesTest, EscapeClosesOnceTheCallHasReturned) {
  SavingPreview p;
  p.preview.Open(64, 48);
  // The window stops everything within its close, as both windows do; asked from within the
  // key's call, the stop would wait for the call's end.
  p.writer->waitForCancel = true;
  std::optional<bool> savingOnceStopped;
  p.view.onClose = [&] {
    p.preview.Stop();
    savingOnceStopped = p.preview.saving();
  };
  p.preview.SaveVideo();
  EXPECT_TRUE(p.preview.KeyPressed(6, false, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p.view.closes, 1);
  EXPECT_TRUE(p.preview.stopped());
  EXPECT_EQ(savingOnceStopped, std::optional<bool>(false))
      << "stopped at once: the call had returned";
  EXPECT_FALSE(p.preview.KeyPressed(6, true, {1, 2, 3, 4, 5, 6}));
}

TEST(PreviewSharedRulesTest, WakeUpsAreCoalescedUntilTheWindowAnswers) {
  SavingPreview p(200);
  p.preview.Open(64, 48);
  p.preview.SaveVideo();
  ASSERT_TRUE(Eventually([&] { return p.writer->written.size() == 1 && p.view.wakes > 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(p.view.wakes.load(), 1) << "one wake-up asked until the window answers it";
  p.preview.Woken();
  ASSERT_TRUE(Eventually([&] { return p.view.wakes.load() == 2 || !p.preview.saving(); }));
  p.preview.Stop();
}

TEST(PreviewSharedRulesTest, TheSliderStaysWhereTheThumbIsWhileHeld) {
  SavingPreview p;
  p.preview.Open(64, 48);
  ASSERT_TRUE(p.TickUntil([&] { return p.preview.shownFrame().has_value(); }));
  p.preview.SliderMoved(1000, true);
  p.clock.now += 500;  // playing on
  p.preview.Tick();
  EXPECT_EQ(p.view.slider, 1000);
  p.preview.SliderReleased();
  p.preview.Tick();
  EXPECT_EQ(p.view.slider, 1500);
}

TEST(PreviewSharedRulesTest, TheTitleNamesTheShowsFile) {
  SavingPreview p;
  EXPECT_EQ(p.preview.Title(), "Preview - my.psh");
}

}  // namespace
}  // namespace merovane::form
