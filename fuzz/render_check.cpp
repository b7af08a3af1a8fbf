/*
 * Fuzzes the frame renderer: the bytes build a video format, a pixel layout and a show of one to
 * four slides over a fixed set of small photos, written once per process to a temporary folder.
 * The renderer draws frame 0, the last frame and up to three chosen frames into one reused Frame.
 * Each draw must either throw an error naming a photo and slide, or give planes of exactly the
 * format's size. The last frame drawn is then drawn again by a fresh renderer and compared row by
 * row. No warning may lack a slide.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "checks.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane::fuzzing {
namespace {

// The photos a fuzzed show may name: small ones, upright and turned, grey and colour, one
// cut short, one whose header claims more than it holds, and one that is not there.
constexpr const char* kPhotoNames[] = {"wide.jpg", "turned.jpg", "grey.jpg",
                                       "cut.jpg",  "claims.jpg", "missing.jpg"};

// Each sample is (x*37 + y*11 + c*80) mod 256, so x=1, y=0, c=1 gives 117. Samples are stored row
// by row with the components interleaved.
testing::Pixels Gradient(int width, int height, int components) {
  testing::Pixels pixels{width, height, components, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        pixels.samples.push_back(static_cast<std::uint8_t>((x * 37 + y * 11 + c * 80) % 256));
  return pixels;
}

// Writes the photos on construction and removes nothing itself; the folder lives as long as this
// object. missing.jpg is never written.
class ShowPhotos {
 public:
  ShowPhotos() {
    testing::WriteFile(folder_ / "wide.jpg", testing::EncodeJpeg(Gradient(24, 16, 3)));
    testing::WriteFile(folder_ / "turned.jpg", testing::EncodeJpeg(Gradient(17, 9, 3), 90, 6));
    testing::WriteFile(folder_ / "grey.jpg", testing::EncodeJpeg(Gradient(9, 13, 1), 90, 8));
    std::vector<unsigned char> cut = testing::EncodeJpeg(Gradient(40, 30, 3));
    cut.resize(cut.size() * 2 / 3);
    testing::WriteFile(folder_ / "cut.jpg", cut);
    testing::WriteFile(folder_ / "claims.jpg", testing::MakeJpeg({300, 200}));
  }
  std::string path() const { return folder_.path().string(); }

 private:
  testing::TempDir folder_;
};

// Past the end every byte reads as 0, so even an empty input yields a whole show: 2 x 2, 1 fps,
// YUV, one slide of wide.jpg with zero motion.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class Int>
  Int Number() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i) value = value << 8 | Byte();
    Int result;
    std::memcpy(&result, &value, sizeof result);
    return result;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void Expect(bool condition, const std::string& what) {
  if (!condition) throw CheckFailure(what);
}

// Any stride of at least a row's bytes is accepted. Every row but the last needs a full stride;
// the last needs only its samples. For example, width 12, stride 16 and height 4 at one byte per
// sample need 16*3 + 12 = 60 bytes.
void ExpectPlane(const Frame::Plane& plane, int width, int height, int bytesPerSample,
                 const char* which) {
  Expect(plane.width == width && plane.height == height && plane.stride >= width * bytesPerSample &&
             plane.bytes.size() >=
                 static_cast<std::size_t>(plane.stride) * (height - 1) + width * bytesPerSample,
         std::string(which) + " of " + std::to_string(plane.width) + " x " +
             std::to_string(plane.height) + " (stride " + std::to_string(plane.stride) + ", " +
             std::to_string(plane.bytes.size()) + " bytes) for " + std::to_string(width) + " x " +
             std::to_string(height));
}

// Keeps only the latest warning whose text lacks " of slide " and drops the rest. The mutex
// serialises Warn and unnamed, so calls from several threads don't race.
class KeptWarnings final : public RenderWarnings {
 public:
  void Warn(const std::string& text) override {
    const std::lock_guard lock(mutex_);
    if (text.find(" of slide ") == std::string::npos) unnamed_ = text;
  }
  std::string unnamed() {
    const std::lock_guard lock(mutex_);
    return unnamed_;
  }

 private:
  std::mutex mutex_;
  std::string unnamed_;
};

}  // namespace

// The bytes: the video's width and height (each 2 to 64, even), fps (1 to 120), the layout,
// then slides to the end, at most four: a photo's number, then nine 32-bit values (the
// motion's zoom, zoomEnd, offsetX, offsetY, offsetEndX, offsetEndY, sizeMode, then time
// and transTime); after them, 64-bit values picking the frames drawn.
void CheckRender(const std::uint8_t* data, std::size_t size) {
  // Static, so the photos are written once per process and every input reads the same files.
  static const ShowPhotos photos;
  ByteReader reader(data, size);
  VideoFormat format;
  // Byte 19 gives 2*(1+19) = 40 and byte 255 gives 2*(1+31) = 64, so the size is always even.
  format.width = 2 * (1 + reader.Byte() % 32);
  format.height = 2 * (1 + reader.Byte() % 32);
  format.fps = 1 + reader.Byte() % 120;
  const PixelLayout layout = reader.Byte() % 2 == 0 ? PixelLayout::Yuv420 : PixelLayout::Rgb24;
  const std::size_t slides = 1 + reader.Byte() % 4;

  Show show;
  show.folder = photos.path();
  for (std::size_t i = 0; i < slides; ++i) {
    ShowCell cell;
    cell.image = kPhotoNames[reader.Byte() % std::size(kPhotoNames)];
    MotionPreset& m = cell.motion;
    m.zoom = reader.Number<std::int32_t>();
    m.zoomEnd = reader.Number<std::int32_t>();
    m.offsetX = reader.Number<std::int32_t>();
    m.offsetY = reader.Number<std::int32_t>();
    m.offsetEndX = reader.Number<std::int32_t>();
    m.offsetEndY = reader.Number<std::int32_t>();
    m.sizeMode = reader.Number<std::int32_t>();
    cell.timeMs = reader.Number<std::int32_t>();
    cell.transitionMs = reader.Number<std::int32_t>();
    show.cells.push_back(std::move(cell));
  }

  KeptWarnings warnings;
  FrameRenderer renderer(show, format, layout, &warnings);
  const std::int64_t frames = renderer.FrameCount();
  const std::int64_t length = renderer.timeline().LengthMs();
  // A show has frames exactly when it has length. With zero frames there is nothing to draw, so
  // the check ends.
  Expect(frames >= 0 && (frames == 0) == (length == 0),
         std::to_string(frames) + " frames for a show of " + std::to_string(length) + " ms");
  if (frames == 0) return;
  // The first and last frames are always drawn. Up to three more come from the remaining bytes,
  // each taken modulo the count.
  std::vector<std::int64_t> picked = {0, frames - 1};
  for (int i = 0; i < 3 && !reader.AtEnd(); ++i) {
    const auto value = reader.Number<std::uint64_t>();
    picked.push_back(static_cast<std::int64_t>(value % static_cast<std::uint64_t>(frames)));
  }
  Frame frame;
  std::optional<std::int64_t> drawnLast;  // the last frame drawn, kept in `frame`
  for (const std::int64_t index : picked) {
    // Cleared before each draw, so a failed draw leaves it empty. The comparison below then only
    // runs when `frame` still holds the last index tried.
    drawnLast.reset();
    try {
      renderer.Render(index, frame);
    } catch (const RenderError& error) {
      const std::string text = error.what();
      const bool named =
          std::any_of(std::begin(kPhotoNames), std::end(kPhotoNames), [&](const char* name) {
            return text.find(std::string(name) + " of slide ") != std::string::npos;
          });
      Expect(named, "frame " + std::to_string(index) + ": an error naming no photo: " + text);
      continue;
    }
    Expect(frame.width == format.width && frame.height == format.height && frame.layout == layout,
           "frame " + std::to_string(index) + " is " + std::to_string(frame.width) + " x " +
               std::to_string(frame.height));
    if (layout == PixelLayout::Rgb24) {
      ExpectPlane(frame.planes[0], format.width, format.height, 3, "the RGB plane");
    } else {
      ExpectPlane(frame.planes[0], format.width, format.height, 1, "the luma");
      // The chroma planes are half size, rounded up. Width and height are even here, so these are
      // exact halves.
      for (std::size_t p = 1; p < 3; ++p)
        ExpectPlane(frame.planes[p], (format.width + 1) / 2, (format.height + 1) / 2, 1, "chroma");
    }
    drawnLast = index;
  }
  // Any order gives the same frames: the last one drawn after the others, and drawn alone by
  // a renderer of its own.
  if (drawnLast) {
    // Built with no warning sink and never used before, so any state the first renderer carried
    // over from earlier frames would show as a difference.
    FrameRenderer alone(show, format, layout);
    Frame again;
    try {
      alone.Render(*drawnLast, again);
    } catch (const RenderError& error) {
      throw CheckFailure("frame " + std::to_string(*drawnLast) +
                         " drawn alone fails: " + error.what());
    }
    const std::size_t planes = layout == PixelLayout::Rgb24 ? 1 : 3;
    const int bytesPerSample = layout == PixelLayout::Rgb24 ? 3 : 1;
    for (std::size_t p = 0; p < planes; ++p) {
      const Frame::Plane &first = frame.planes[p], &second = again.planes[p];
      ExpectPlane(second, first.width, first.height, bytesPerSample, "a plane drawn alone");
      // Only a row's samples are compared, never the padding up to the stride, which the two
      // frames may lay out differently.
      const auto rowBytes = static_cast<std::ptrdiff_t>(first.width) * bytesPerSample;
      for (int y = 0; y < first.height; ++y) {
        const auto a = first.bytes.begin() + static_cast<std::ptrdiff_t>(y) * first.stride;
        const auto b = second.bytes.begin() + static_cast<std::ptrdiff_t>(y) * second.stride;
        Expect(std::equal(a, a + rowBytes, b),
               "frame " + std::to_string(*drawnLast) + " drawn alone differs in plane " +
                   std::to_string(p) + ", row " + std::to_string(y));
      }
    }
  }
  Expect(warnings.unnamed().empty(), "a warning naming no slide: " + warnings.unnamed());
}

}  // namespace merovane::fuzzing
