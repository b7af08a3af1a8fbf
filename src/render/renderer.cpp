/*
 * Turns a slideshow into video frames. Each frame's time picks the visible slides from the
 * timeline, and their decoded photos are obtained in one of three ways: kept from the previous
 * frame, taken from a background decode started one slide ahead, or decoded on the spot. The
 * photos are then drawn as layers into float planes above black and quantized to YUV 4:2:0 or
 * packed RGB/BGR bytes. FrameRenderer::State carries the last frame's photos, the one pending
 * decode and the slides that failed between calls, so reuse is greatest when frames are asked for
 * in order. RenderFrames runs Render on a drawing thread and hands three frame buffers back and
 * forth with the caller's sink under one mutex.
 */
#include "merovane/render/renderer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "merovane/render/geometry.h"
#include "photo.h"
#include "resample.h"

namespace merovane {

using render_detail::DecodedPhoto;

namespace {

// The photo's path, joined as text: the folder and the name are in the system's narrow form,
// the ANSI code page on Windows, which std::filesystem would read as another encoding there.
// A name that is a path of its own is taken as it is.
std::string PhotoPath(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  // On Windows a name is its own path when it starts with either slash or has a colon second, as a
  // drive letter does. A folder ending in a slash or colon gets no separator, so "C:" and "a.jpg"
  // give "C:a.jpg".
  constexpr char kSeparator = '\\';
  const bool own =
      !name.empty() && (name[0] == '\\' || name[0] == '/' || (name.size() > 1 && name[1] == ':'));
  const bool ended =
      !folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':');
#else
  constexpr char kSeparator = '/';
  const bool own = !name.empty() && name[0] == '/';
  const bool ended = !folder.empty() && folder.back() == '/';
#endif
  // With an empty folder the name is used as given. On POSIX, "/pics" or "/pics/" with "a.jpg"
  // both give "/pics/a.jpg".
  if (own || folder.empty()) return name;
  return ended ? folder + name : folder + kSeparator + name;
}

using PhotoPtr = std::shared_ptr<const DecodedPhoto>;

// Counts the photos held decoded, wherever they are kept.
struct PhotoCount {
  // These are atomic because decodes run on std::async threads and a photo's deleter runs wherever
  // its last reference drops. held counts photos alive now, most is the peak of held, and the
  // other two are running totals.
  std::atomic<int> held{0};
  std::atomic<int> most{0};
  std::atomic<std::int64_t> decodes{0};
  std::atomic<std::int64_t> failures{0};
};

struct Held {
  std::size_t slide = 0;
  PhotoPtr photo;
};

// Planes of floats above black, at the output's sizes.
struct Canvas {
  std::vector<float> luma, cb, cr;
  int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
};

// Canvas values are stored relative to these offsets, so a zero-filled plane is black and scaling
// by opacity fades toward black.
constexpr double kLumaBlack = 16;
constexpr double kChromaBlack = 128;

// With value 219.7 and black 16 the sum is 235.7, clamped to 235 for luma, plus a half gives 235.
// With value -30 it clamps to 16.
std::uint8_t Quantize(float value, double black, int low, int high) {
  // Clamped first, so that adding a half and truncating rounds to nearest.
  const float v = std::clamp(value + static_cast<float>(black), static_cast<float>(low),
                             static_cast<float>(high));
  return static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
}

}  // namespace

// Only resizes the planes; it never clears them, since Draw writes every byte. Yuv420 chroma is
// half size rounded up, so width 1919 gives 960. Bgr24 rows are padded to four bytes, so width 5
// gives stride (15 + 3) & ~3 = 16. Planes a layout does not use are reset.
void ShapeFrame(Frame& frame, PixelLayout layout, int width, int height) {
  frame.layout = layout;
  frame.width = width;
  frame.height = height;
  const auto shape = [](Frame::Plane& plane, int w, int h, int stride) {
    plane.width = w;
    plane.height = h;
    plane.stride = stride;
    plane.bytes.resize(static_cast<std::size_t>(plane.stride) * h);
  };
  if (layout == PixelLayout::Yuv420) {
    shape(frame.planes[0], width, height, width);
    shape(frame.planes[1], (width + 1) / 2, (height + 1) / 2, (width + 1) / 2);
    shape(frame.planes[2], (width + 1) / 2, (height + 1) / 2, (width + 1) / 2);
  } else {
    shape(frame.planes[0], width, height,
          layout == PixelLayout::Bgr24 ? (width * 3 + 3) & ~3 : width * 3);
    frame.planes[1] = {};
    frame.planes[2] = {};
  }
}

struct FrameRenderer::State {
  Show show;
  VideoFormat format;
  PixelLayout layout;
  RenderWarnings* warnings;
  Timeline timeline;
  Box frame;
  // Shared so that each photo's deleter keeps the counters alive as long as the photo itself.
  std::shared_ptr<PhotoCount> count = std::make_shared<PhotoCount>();
  std::vector<Held> held;  // the photos of the frame drawn last
  std::size_t aheadSlide = 0;
  std::future<PhotoPtr> ahead;
  // The slides whose photo could not be decoded, and why: a preview asks for each of their
  // frames, and the photo is not decoded again for every one.
  std::map<std::size_t, std::exception_ptr> failed;
  Canvas canvas;
  render_detail::Scratch scratch;

  State(Show s, VideoFormat f, PixelLayout l, RenderWarnings* w)
      : show(std::move(s)),
        format(f),
        layout(l),
        warnings(w),
        timeline(show.cells),
        frame(ShowFrame(format)) {}

  // Waits for a decode still running ahead before the members go.
  ~State() {
    if (ahead.valid()) ahead.wait();
  }

  render_detail::PhotoRequest RequestFor(std::size_t slide) const {
    const ShowCell& cell = show.cells[slide];
    // Zoom is in units of 1/10000, and the larger of start and end is taken: 10000 and 15000 give
    // 1.5. The limits stay at their defaults.
    const double largest = std::max(cell.motion.zoom, cell.motion.zoomEnd) / 10000.0;
    return {PhotoPath(show.folder, cell.image), cell.image, slide, frame, largest, {}};
  }

  // A failure is counted and rethrown. On success, held rises and the compare-exchange loop raises
  // most to it; a failed exchange reloads most, and the loop stops once another thread has stored
  // a peak at least as high. The deleter lowers held again.
  static PhotoPtr Decode(const render_detail::PhotoRequest& request,
                         const std::shared_ptr<PhotoCount>& count) {
    std::unique_ptr<DecodedPhoto> photo;
    try {
      photo = std::make_unique<DecodedPhoto>(render_detail::DecodePhoto(request));
    } catch (...) {
      ++count->failures;
      throw;
    }
    const int now = ++count->held;
    ++count->decodes;
    int most = count->most.load();
    while (now > most && !count->most.compare_exchange_weak(most, now)) {
    }
    return PhotoPtr(photo.release(), [count](const DecodedPhoto* p) {
      delete p;
      --count->held;
    });
  }

  // Skips a slide known to fail or already pending. Otherwise it waits for any other pending
  // decode, whose result, error included, is dropped when the future is replaced, so at most one
  // decode runs ahead.
  void StartAhead(std::size_t slide) {
    if (failed.contains(slide) || (ahead.valid() && aheadSlide == slide)) return;
    if (ahead.valid()) ahead.wait();
    aheadSlide = slide;
    ahead = std::async(std::launch::async, Decode, RequestFor(slide), count);
  }

  // Looks first in the photos kept from the last frame, then at recorded failures, then at the
  // matching ahead decode, and only then decodes here. Any error is recorded once in failed. A
  // warning is reported only when the photo is first obtained, not when it is reused from kept.
  PhotoPtr Obtain(std::size_t slide, const std::vector<Held>& kept) {
    for (const Held& h : kept) {
      if (h.slide == slide) return h.photo;
    }
    if (const auto it = failed.find(slide); it != failed.end()) std::rethrow_exception(it->second);
    PhotoPtr photo;
    try {
      if (ahead.valid() && aheadSlide == slide) {
        photo = ahead.get();  // rethrows its decoding error, now that the slide is due
      } else {
        photo = Decode(RequestFor(slide), count);
      }
    } catch (...) {
      failed.emplace(slide, std::current_exception());
      throw;
    }
    if (!photo->warning.empty() && warnings) warnings->Warn(photo->warning);
    return photo;
  }

  void Draw(const std::vector<VisibleSlide>& layers, Frame& out);
};

void FrameRenderer::State::Draw(const std::vector<VisibleSlide>& layers, Frame& out) {
  const int width = format.width, height = format.height;
  const bool yuv = layout == PixelLayout::Yuv420;
  Canvas& c = canvas;
  c.width = width;
  c.height = height;
  c.chromaWidth = yuv ? (width + 1) / 2 : width;
  c.chromaHeight = yuv ? (height + 1) / 2 : height;
  // The first layer is drawn over black whatever the planes held; with none, they are black.
  c.luma.resize(static_cast<std::size_t>(width) * height);
  c.cb.resize(static_cast<std::size_t>(c.chromaWidth) * c.chromaHeight);
  c.cr.resize(c.cb.size());
  if (layers.empty()) {
    std::fill(c.luma.begin(), c.luma.end(), 0.0f);
    std::fill(c.cb.begin(), c.cb.end(), 0.0f);
    std::fill(c.cr.begin(), c.cr.end(), 0.0f);
  }

  // Chroma sited as H.264 expects by default: with the left luma column, between two rows.
  const render_detail::AxisLayout lumaX{width, 1, 0.5}, lumaY{height, 1, 0.5};
  const render_detail::AxisLayout chromaX =
      yuv ? render_detail::AxisLayout{c.chromaWidth, 2, 0.5} : lumaX;
  const render_detail::AxisLayout chromaY =
      yuv ? render_detail::AxisLayout{c.chromaHeight, 2, 1.0} : lumaY;

  for (std::size_t i = 0; i < layers.size(); ++i) {
    const VisibleSlide& layer = layers[i];
    // held[i] belongs to layers[i] because Render fills held in the order of layers just before
    // calling Draw.
    const DecodedPhoto& photo = *held[i].photo;
    const Box box = PhotoBox(frame, photo.fullWidth, photo.fullHeight,
                             PlacementAt(show.cells[layer.slide].motion, layer.progress));
    const auto axis = [&](const render_detail::AxisLayout& l, bool horizontal,
                          const render_detail::Plane8& plane, double decodedExtent) {
      return horizontal
                 ? render_detail::MakeAxis(l, box.x, box.width, frame.x, frame.x + frame.width,
                                           plane.width, decodedExtent)
                 : render_detail::MakeAxis(l, box.y, box.height, frame.y, frame.y + frame.height,
                                           plane.height, decodedExtent);
    };
    const double lw = photo.luma.width, lh = photo.luma.height;
    const auto lx = axis(lumaX, true, photo.luma, lw), ly = axis(lumaY, false, photo.luma, lh);
    const bool first = i == 0;
    render_detail::DrawLayer(photo.luma, kLumaBlack, lx, ly, layer.opacity, first, c.luma.data(),
                             width, height, scratch);
    // The decoded chroma extent is half the luma's because chroma is averaged over 2 x 2 pixels.
    // For RGB output it is still sampled onto a full-size grid.
    const auto cx = axis(chromaX, true, photo.cb, lw / 2),
               cy = axis(chromaY, false, photo.cb, lh / 2);
    render_detail::DrawLayer(photo.cb, kChromaBlack, cx, cy, layer.opacity, first, c.cb.data(),
                             c.chromaWidth, c.chromaHeight, scratch);
    render_detail::DrawLayer(photo.cr, kChromaBlack, cx, cy, layer.opacity, first, c.cr.data(),
                             c.chromaWidth, c.chromaHeight, scratch);
  }

  ShapeFrame(out, layout, width, height);
  if (yuv) {
    render_detail::Quantize(c.luma.data(), c.luma.size(), kLumaBlack, 16, 235,
                            out.planes[0].bytes.data());
    render_detail::Quantize(c.cb.data(), c.cb.size(), kChromaBlack, 16, 240,
                            out.planes[1].bytes.data());
    render_detail::Quantize(c.cr.data(), c.cr.size(), kChromaBlack, 16, 240,
                            out.planes[2].bytes.data());
    return;
  }
  // Back to sRGB values from BT.709 limited range.
  const bool bgr = layout == PixelLayout::Bgr24;
  // Only the red and blue positions swap; green stays in the middle.
  const int redAt = bgr ? 2 : 0, blueAt = bgr ? 0 : 2;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* rgb =
        out.planes[0].bytes.data() + static_cast<std::size_t>(y) * out.planes[0].stride;
    const std::size_t row = static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = row + x;
      // Undoes limited range by scaling luma by 255/219 and chroma by 255/224, then B-Y = 1.8556
      // Cb and R-Y = 1.5748 Cr. Green is solved from Y = 0.2126 R + 0.7152 G + 0.0722 B. Luma 219
      // with zero chroma gives 255 in every channel.
      const double luma = c.luma[i] * (255.0 / 219), blue = c.cb[i] * (255.0 / 224) * 1.8556,
                   red = c.cr[i] * (255.0 / 224) * 1.5748;
      const double green = (luma - 0.2126 * (luma + red) - 0.0722 * (luma + blue)) / 0.7152;
      rgb[3 * x + redAt] = Quantize(static_cast<float>(luma + red), 0, 0, 255);
      rgb[3 * x + 1] = Quantize(static_cast<float>(green), 0, 0, 255);
      rgb[3 * x + blueAt] = Quantize(static_cast<float>(luma + blue), 0, 0, 255);
    }
  }
}

FrameRenderer::FrameRenderer(Show show, VideoFormat format, PixelLayout layout,
                             RenderWarnings* warnings)
    : state_(std::make_unique<State>(std::move(show), format, layout, warnings)) {
  // The state is built first, and an invalid format then throws from the constructor.
  if (format.width <= 0 || format.height <= 0 || format.fps <= 0) {
    throw RenderError("The video's size and frame rate must be above 0");
  }
}

FrameRenderer::~FrameRenderer() = default;

const Show& FrameRenderer::show() const {
  return state_->show;
}
const VideoFormat& FrameRenderer::format() const {
  return state_->format;
}
const Timeline& FrameRenderer::timeline() const {
  return state_->timeline;
}
std::int64_t FrameRenderer::FrameCount() const {
  return state_->timeline.FrameCount(state_->format.fps);
}

FrameRenderer::PhotoStats FrameRenderer::Stats() const {
  return {state_->count->decodes.load(), state_->count->most.load(),
          state_->count->failures.load()};
}

void FrameRenderer::Render(std::int64_t index, Frame& frame) {
  State& s = *state_;
  // Frame 45 at 30 fps is reckoned at 1500 ms.
  const double ms = static_cast<double>(index) * 1000.0 / s.format.fps;
  const std::vector<VisibleSlide> layers = s.timeline.At(ms);
  // Only this frame's photos stay; the one after them is decoded ahead.
  std::vector<Held> kept;
  // After the swap, held is empty and last frame's photos sit in kept. Those this frame does not
  // reuse are freed at clear, before the decode ahead starts, so fewer photos are held at once.
  std::swap(kept, s.held);
  for (const VisibleSlide& layer : layers)
    s.held.push_back({layer.slide, s.Obtain(layer.slide, kept)});
  kept.clear();
  // The slide after the last visible layer is decoded ahead, but only if there is such a slide.
  if (!layers.empty() && layers.back().slide + 1 < s.show.cells.size()) {
    s.StartAhead(layers.back().slide + 1);
  }
  s.Draw(layers, frame);
}

bool RenderFrames(FrameRenderer& renderer, FrameSink& sink, const RenderProgress& progress) {
  const std::int64_t total = renderer.FrameCount();
  // Only three buffers circulate, so the drawer is at most three frames ahead of the sink, and
  // frames are reused with their capacity.
  constexpr int kFramesAhead = 3;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Frame>> ready, spare;
  for (int i = 0; i < kFramesAhead; ++i) spare.push_back(std::make_unique<Frame>());
  bool stop = false, drawerDone = false;
  std::exception_ptr failure;

  std::thread drawer([&] {
    try {
      for (std::int64_t k = 0; k < total; ++k) {
        std::unique_ptr<Frame> frame;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || !spare.empty(); });
          if (stop) break;
          frame = std::move(spare.front());
          spare.pop_front();
        }
        renderer.Render(k, *frame);
        {
          const std::lock_guard lock(mutex);
          ready.push_back(std::move(frame));
        }
        changed.notify_all();
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex);
      drawerDone = true;
    }
    changed.notify_all();
  });
  // However this ends, the drawing thread is stopped and joined first.
  struct Joiner {
    std::thread& thread;
    std::mutex& mutex;
    bool& stop;
    std::condition_variable& changed;
    ~Joiner() {
      {
        const std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      thread.join();
    }
  } joiner{drawer, mutex, stop, changed};

  for (std::int64_t k = 0; k < total; ++k) {
    std::unique_ptr<Frame> frame;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !ready.empty() || drawerDone; });
      // The drawer ended without this frame, which happens only after an error. The loop stops and
      // the error is rethrown below.
      if (ready.empty()) break;
      frame = std::move(ready.front());
      ready.pop_front();
    }
    sink.Write(*frame);
    {
      const std::lock_guard lock(mutex);
      spare.push_back(std::move(frame));
    }
    changed.notify_all();
    // Returning false skips Finish, and the joiner stops the drawer.
    if (progress && !progress(k + 1, total)) return false;
  }
  {
    std::unique_lock lock(mutex);
    // A drawing error is rethrown before Finish, so a failed render never finishes the sink.
    changed.wait(lock, [&] { return drawerDone; });
    if (failure) std::rethrow_exception(failure);
  }
  sink.Finish();
  return true;
}

}  // namespace merovane
