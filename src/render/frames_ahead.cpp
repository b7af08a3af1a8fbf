#include "merovane/render/frames_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace merovane {
namespace {

void MakeBlack(Frame& frame, PixelLayout layout, int width, int height) {
  ShapeFrame(frame, layout, width, height);
  std::fill(frame.planes[0].bytes.begin(), frame.planes[0].bytes.end(), std::uint8_t{0});
}

class RendererDrawer final : public FrameDrawer {
 public:
  RendererDrawer(const Show& show, VideoFormat format, RenderWarnings* warnings, PixelLayout layout)
      : renderer_(show, format, layout, warnings) {}
  void Draw(std::int64_t index, Frame& frame) override { renderer_.Render(index, frame); }

 private:
  FrameRenderer renderer_;
};

}  // namespace

FrameDrawerFactory ShowDrawers(Show show, int fps, RenderWarnings* warnings, PixelLayout layout) {
  return [show = std::move(show), fps, warnings, layout](int width, int height) {
    return std::make_unique<RendererDrawer>(show, VideoFormat{width, height, fps}, warnings,
                                            layout);
  };
}

struct FramesAhead::State {
  FrameDrawerFactory factory;
  std::int64_t frameCount;
  std::function<void()> onDrawn;
  std::size_t depth;
  PixelLayout layout = PixelLayout::Rgb24;

  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  int width;
  int height;
  // Bumped by every seek and resize: a frame begun before it is not kept.
  std::uint64_t generation = 0;
  // Bumped by every resize; the drawer is made anew when it was made for another.
  std::uint64_t size = 0;
  std::uint64_t drawerSize = ~std::uint64_t{0};
  std::int64_t next = 0;
  std::deque<DrawnFrame> drawn;  // in increasing order of index
  std::vector<Frame> spare;
  std::set<std::string> told;
  std::vector<std::string> errors;

  std::thread thread;

  void Report(const std::string& text) {
    if (told.insert(text).second) errors.push_back(text);
  }
  void Recycle(Frame frame) {
    if (spare.size() < depth) spare.push_back(std::move(frame));
  }
  void DropAll() {
    for (DrawnFrame& d : drawn) Recycle(std::move(d.frame));
    drawn.clear();
  }
};

FramesAhead::FramesAhead(FrameDrawerFactory factory, std::int64_t frameCount, int width, int height,
                         std::function<void()> onDrawn, std::size_t depth, PixelLayout layout)
    : state_(std::make_unique<State>()) {
  state_->layout = layout;
  state_->factory = std::move(factory);
  state_->frameCount = frameCount;
  state_->onDrawn = std::move(onDrawn);
  state_->depth = std::max<std::size_t>(depth, 1);
  state_->width = width;
  state_->height = height;
  state_->thread = std::thread([this] { Run(); });
}

FramesAhead::~FramesAhead() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
}

void FramesAhead::Run() {
  State& s = *state_;
  std::unique_ptr<FrameDrawer> drawer;
  std::unique_lock lock(s.mutex);
  while (true) {
    s.wake.wait(lock, [&] {
      return s.stop || s.drawerSize != s.size ||
             (s.next < s.frameCount && s.drawn.size() < s.depth);
    });
    if (s.stop) return;

    const std::uint64_t generation = s.generation;
    const int width = s.width;
    const int height = s.height;
    std::string failure;
    if (s.drawerSize != s.size) {
      s.drawerSize = s.size;
      lock.unlock();
      drawer.reset();
      try {
        drawer = s.factory(width, height);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      lock.lock();
      if (!failure.empty()) s.Report(failure);
      continue;
    }
    if (s.next >= s.frameCount || s.drawn.size() >= s.depth) continue;

    const std::int64_t index = s.next++;
    Frame frame;
    if (!s.spare.empty()) {
      frame = std::move(s.spare.back());
      s.spare.pop_back();
    }
    lock.unlock();
    bool failed = false;
    try {
      // Without a drawer (it could not be made, and said why) every frame is black.
      if (!drawer) failed = true;
      if (drawer) drawer->Draw(index, frame);
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    }
    if (failed) MakeBlack(frame, s.layout, width, height);
    lock.lock();
    if (failed && !failure.empty()) s.Report(failure);
    if (s.generation != generation) {
      s.Recycle(std::move(frame));
      continue;
    }
    s.drawn.push_back({index, std::move(frame), failed});
    if (s.onDrawn) {
      lock.unlock();
      s.onDrawn();
      lock.lock();
    }
  }
}

void FramesAhead::Want(std::int64_t index) {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    // Keep the newest frame at or before the clock for Take; what is older is of no use.
    while (s.drawn.size() > 1 && s.drawn[1].index <= index) {
      s.Recycle(std::move(s.drawn.front().frame));
      s.drawn.pop_front();
    }
    if (s.next < index) s.next = index;
  }
  s.wake.notify_all();
}

void FramesAhead::Seek(std::int64_t index) {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.DropAll();
    s.next = std::clamp<std::int64_t>(index, 0, s.frameCount);
    ++s.generation;
  }
  s.wake.notify_all();
}

void FramesAhead::Resize(int width, int height, std::int64_t index) {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    s.DropAll();
    s.spare.clear();
    s.width = width;
    s.height = height;
    s.next = std::clamp<std::int64_t>(index, 0, s.frameCount);
    ++s.generation;
    ++s.size;
  }
  s.wake.notify_all();
}

std::optional<DrawnFrame> FramesAhead::Take(std::int64_t index) {
  State& s = *state_;
  std::optional<DrawnFrame> taken;
  {
    const std::lock_guard lock(s.mutex);
    while (!s.drawn.empty() && s.drawn.front().index <= index) {
      if (taken) s.Recycle(std::move(taken->frame));
      taken = std::move(s.drawn.front());
      s.drawn.pop_front();
    }
  }
  if (taken) s.wake.notify_all();
  return taken;
}

void FramesAhead::GiveBack(DrawnFrame drawn) {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (drawn.frame.width == s.width && drawn.frame.height == s.height)
    s.Recycle(std::move(drawn.frame));
}

std::vector<std::string> FramesAhead::TakeErrors() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->errors, {});
}

}  // namespace merovane
