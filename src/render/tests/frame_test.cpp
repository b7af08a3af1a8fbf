#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "merovane/render/frames_ahead.h"
#include "merovane/render/geometry.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "reference.h"

namespace merovane {
namespace {

using testing::Pixels;

Pixels Grey(int width, int height, const std::function<double(int, int)>& value) {
  Pixels p{width, height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      p.samples[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(std::lround(std::clamp(value(x, y), 0.0, 255.0)));
    }
  }
  return p;
}

// Soft shapes and an edge: what a photo holds, at every frequency below the reduction's.
Pixels Scene(int width, int height) {
  return Grey(width, height, [=](int x, int y) {
    const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
    return 128 + 70 * std::sin(9 * u + 2 * v) * std::cos(7 * v) + (u > 0.6 && v > 0.3 ? 40 : -20);
  });
}

// The scene under fine stripes whose period falls from 8 to 2.2 pixels across the photo:
// detail at every frequency up to near the photo's own limit.
Pixels Striped(int width, int height) {
  const Pixels scene = Scene(width, height);
  return Grey(width, height, [&](int x, int y) {
    const double period = 2.2 + 5.8 * (1 - static_cast<double>(x) / width);
    return scene.samples[static_cast<std::size_t>(y) * width + x] +
           45 * std::sin(2 * std::numbers::pi * (0.8 * x + 0.6 * y) / period);
  });
}

// Rings whose frequency rises to the photo's Nyquist limit at the corners: drawn small
// without a filter that widens, they alias into false rings.
Pixels ZonePlate(int width, int height) {
  return Grey(width, height, [=](int x, int y) {
    const double dx = x - width / 2.0, dy = y - height / 2.0;
    return 128 + 100 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / (2.0 * width));
  });
}

MotionPreset Moving(int zoom, int zoomEnd, int offsetX, int offsetEndX, int offsetY,
                    int offsetEndY) {
  MotionPreset m;
  m.zoom = zoom, m.zoomEnd = zoomEnd;
  m.offsetX = offsetX, m.offsetEndX = offsetEndX;
  m.offsetY = offsetY, m.offsetEndY = offsetEndY;
  return m;
}

MotionPreset Still(int zoom, int offsetX = 0, int offsetY = 0) {
  MotionPreset m;
  m.zoom = m.zoomEnd = zoom;
  m.offsetX = m.offsetEndX = offsetX;
  m.offsetY = m.offsetEndY = offsetY;
  return m;
}

ShowCell Cell(const std::string& image, const MotionPreset& motion, int timeMs = 1000,
              int transitionMs = 0) {
  return {image, motion, timeMs, transitionMs};
}

Frame RenderFrame(const Show& show, const VideoFormat& format, std::int64_t index = 0,
                  PixelLayout layout = PixelLayout::Yuv420) {
  FrameRenderer renderer(show, format, layout);
  Frame frame;
  renderer.Render(index, frame);
  return frame;
}

struct ReferenceCase {
  const char* name;
  int photoWidth, photoHeight;
  enum Content { kScene, kZonePlate, kStriped } content;
  VideoFormat format;
  MotionPreset motion;
  std::int64_t frame = 0;  // of the one slide's second, which its motion spans
};

// How far along its motion the one slide of a case is at `frame`: it shows for kSlideMs with no
// transition, so its motion runs over the whole video.
constexpr int kSlideMs = 1000;
double ProgressAt(const VideoFormat& format, std::int64_t frame) {
  return frame * 1000.0 / format.fps / kSlideMs;
}

// A case's photo written as a JPEG, its frame drawn, and what a reference needs: the photo as
// libjpeg decodes it at full size and where the frame puts it, reckoned here from the show.
struct RenderedCase {
  Frame frame;
  Pixels decoded;
  Box box;
};

RenderedCase RenderCase(const ReferenceCase& c, const testing::TempDir& dir) {
  const Pixels pixels =
      c.content == ReferenceCase::kZonePlate ? ZonePlate(c.photoWidth, c.photoHeight)
      : c.content == ReferenceCase::kStriped ? Striped(c.photoWidth, c.photoHeight)
                                             : Scene(c.photoWidth, c.photoHeight);
  const std::vector<unsigned char> jpeg = testing::EncodeJpeg(pixels, 98);
  testing::WriteFile(dir / "p.jpg", jpeg);
  RenderedCase rendered{
      RenderFrame({dir.path().string(), {Cell("p.jpg", c.motion, kSlideMs)}}, c.format, c.frame),
      testing::DecodeJpeg(jpeg),
      {}};
  rendered.box =
      testing::PhotoRectangle(testing::FrameOfVideo(c.format), rendered.decoded.width,
                              rendered.decoded.height, c.motion, ProgressAt(c.format, c.frame));
  return rendered;
}

class ReferenceFrameTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceFrameTest, LumaMatchesTheReferenceResampler) {
  const ReferenceCase& c = GetParam();
  const testing::TempDir dir;
  const auto [frame, decoded, box] = RenderCase(c, dir);
  const double psnr = testing::LumaPsnr(frame, testing::ReferenceLuma(decoded, c.format, box));
  EXPECT_GE(psnr, 40) << c.name;
  RecordProperty("psnr", std::to_string(psnr));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceFrameTest,
    ::testing::Values(
        ReferenceCase{
            "fitted, halved", 640, 480, ReferenceCase::kScene, {320, 240, 30}, Still(10000)},
        ReferenceCase{"zoomed and moved by fractions",
                      640,
                      480,
                      ReferenceCase::kScene,
                      {320, 240, 30},
                      Still(17321, 1234, -567)},
        ReferenceCase{"a large photo drawn small",
                      2400,
                      1800,
                      ReferenceCase::kZonePlate,
                      {160, 120, 30},
                      Still(10000)},
        ReferenceCase{"a large photo zoomed, drawn small",
                      2400,
                      1800,
                      ReferenceCase::kZonePlate,
                      {200, 150, 30},
                      Still(23000, -2000, 1500)},
        ReferenceCase{"portrait: bars at the sides",
                      360,
                      480,
                      ReferenceCase::kScene,
                      {320, 240, 30},
                      Still(10000)},
        ReferenceCase{"wider video: bars, fractional frame",
                      640,
                      480,
                      ReferenceCase::kScene,
                      {401, 240, 30},
                      Still(9000, 300, 200)},
        ReferenceCase{"drawn larger than decoded",
                      160,
                      120,
                      ReferenceCase::kScene,
                      {400, 300, 30},
                      Still(15000, 500, 0)},
        ReferenceCase{"zoomed out, black around",
                      640,
                      480,
                      ReferenceCase::kScene,
                      {320, 240, 30},
                      Still(6000, -1000, 700)},
        // Decoded at half size, 2.02 times the pixels drawn: a source halved once more would
        // stop just at the frame's Nyquist limit, short of what the frame's filter passes.
        ReferenceCase{"stripes drawn near their halved size",
                      1280,
                      960,
                      ReferenceCase::kStriped,
                      {308, 231, 30},
                      Still(10300, 40, -30)},
        ReferenceCase{"moving, a third of the way",
                      640,
                      480,
                      ReferenceCase::kScene,
                      {320, 240, 30},
                      Moving(12000, 20000, -1000, 800, 500, -600),
                      10},
        ReferenceCase{"moving out, black around, near its end",
                      640,
                      480,
                      ReferenceCase::kScene,
                      {401, 240, 30},
                      Moving(9000, 5000, 300, -900, 0, 1100),
                      27}),
    [](const auto& info) { return std::to_string(info.index); });

#if defined(MEROVANE_PILLOW_SCRIPT)
// Pillow's resize, LANCZOS over a fractional box: an outside reference for the frames and for
// the tests' own resampler. It can stand only where the photo covers the whole frame.
class PillowTest : public ::testing::TestWithParam<ReferenceCase> {};

std::vector<double> PillowLuma(const Pixels& grey, const Box& box, const VideoFormat& format,
                               const testing::TempDir& dir) {
  {
    std::ofstream pgm(dir / "in.pgm", std::ios::binary);
    pgm << "P5\n" << grey.width << ' ' << grey.height << "\n255\n";
    pgm.write(reinterpret_cast<const char*>(grey.samples.data()),
              static_cast<std::streamsize>(grey.samples.size()));
  }
  // The frame's corners in the photo's pixels.
  const double sx = grey.width / box.width, sy = grey.height / box.height;
  const std::string command =
      std::string(MEROVANE_PYTHON3) + " " + MEROVANE_PILLOW_SCRIPT + " " + (dir / "in.pgm") + " " +
      std::to_string(-box.x * sx) + " " + std::to_string(-box.y * sy) + " " +
      std::to_string((format.width - box.x) * sx) + " " +
      std::to_string((format.height - box.y) * sy) + " " + std::to_string(format.width) + " " +
      std::to_string(format.height) + " " + (dir / "out.raw");
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream raw(dir / "out.raw", std::ios::binary);
  std::vector<float> values(static_cast<std::size_t>(format.width) * format.height);
  raw.read(reinterpret_cast<char*>(values.data()),
           static_cast<std::streamsize>(values.size() * sizeof(float)));
  std::vector<double> luma;
  for (float v : values) luma.push_back(std::clamp(16 + v * 219.0 / 255, 16.0, 235.0));
  return luma;
}

TEST_P(PillowTest, FramesAndTheTestsOwnResamplerMatchPillow) {
  const std::string probe = std::string(MEROVANE_PYTHON3) + " -c \"import PIL\"";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "Pillow is not installed";
  const ReferenceCase& c = GetParam();
  const testing::TempDir dir;
  const auto [frame, decoded, box] = RenderCase(c, dir);
  const std::vector<double> pillow = PillowLuma(decoded, box, c.format, dir);
  ASSERT_FALSE(pillow.empty()) << "the Pillow script failed";
  const double psnr = testing::LumaPsnr(frame, pillow);
  EXPECT_GE(psnr, 40) << c.name;
  RecordProperty("psnr", std::to_string(psnr));

  // The tests' own resampler, unrounded, against Pillow's, unrounded.
  const std::vector<double> own = testing::ReferenceLuma(decoded, c.format, box);
  double squares = 0;
  for (std::size_t i = 0; i < own.size(); ++i)
    squares += (own[i] - pillow[i]) * (own[i] - pillow[i]);
  const double rms = std::sqrt(squares / own.size());
  EXPECT_LT(rms, 0.05) << c.name;
  RecordProperty("rms", std::to_string(rms));
}

INSTANTIATE_TEST_SUITE_P(Cases, PillowTest,
                         ::testing::Values(ReferenceCase{"zoomed and moved by fractions",
                                                         640,
                                                         480,
                                                         ReferenceCase::kScene,
                                                         {320, 240, 30},
                                                         Still(13700, 500, -300)},
                                           ReferenceCase{"a large photo drawn small",
                                                         2400,
                                                         1800,
                                                         ReferenceCase::kZonePlate,
                                                         {160, 120, 30},
                                                         Still(12000, 0, 0)},
                                           ReferenceCase{"drawn larger than decoded",
                                                         160,
                                                         120,
                                                         ReferenceCase::kScene,
                                                         {400, 300, 30},
                                                         Still(15000, 500, 0)},
                                           ReferenceCase{"stripes drawn near their halved size",
                                                         1280,
                                                         960,
                                                         ReferenceCase::kStriped,
                                                         {308, 231, 30},
                                                         Still(10300, 40, -30)}),
                         [](const auto& info) { return std::to_string(info.index); });

// Runs the Pillow script on a grey or RGB photo over `box` (in the photo's pixels), giving
// width x height values per plane it writes; empty where it failed.
std::vector<float> RunPillow(const Pixels& photo, const std::array<double, 4>& box, int width,
                             int height, const testing::TempDir& dir) {
  const std::string in = dir / (photo.components == 1 ? "in.pgm" : "in.ppm");
  {
    std::ofstream file(in, std::ios::binary);
    file << (photo.components == 1 ? "P5\n" : "P6\n") << photo.width << ' ' << photo.height
         << "\n255\n";
    file.write(reinterpret_cast<const char*>(photo.samples.data()),
               static_cast<std::streamsize>(photo.samples.size()));
  }
  std::ostringstream command;
  command << std::setprecision(17) << MEROVANE_PYTHON3 << ' ' << MEROVANE_PILLOW_SCRIPT << ' '
          << in;
  for (double v : box) command << ' ' << v;
  command << ' ' << width << ' ' << height << ' ' << (dir / "out.raw");
  if (std::system(command.str().c_str()) != 0) return {};
  std::ifstream raw(dir / "out.raw", std::ios::binary);
  std::vector<float> values(static_cast<std::size_t>(width) * height *
                            (photo.components == 1 ? 1 : 3));
  raw.read(reinterpret_cast<char*>(values.data()),
           static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!raw) return {};
  return values;
}

// A colour scene: soft shapes and an edge, each channel its own, and fine ripples of colour
// alone (luma unchanged) 40 rows a period, so that chroma sited half a row off shows.
Pixels ColourScene(int width, int height) {
  Pixels p{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double edge = u > 0.6 && v > 0.3 ? 1 : 0;
      const double ripple = 30 * std::sin(2 * std::numbers::pi * (y / 40.0 + x / 170.0));
      const double rgb[] = {
          120 + 60 * std::sin(7 * u + 3 * v) + 40 * edge - ripple * (0.0722 / 0.9278),
          110 + 50 * std::cos(5 * v - 2 * u) - 30 * edge - ripple * (0.0722 / 0.9278),
          100 + 70 * std::sin(4 * u * v + 6 * v) + 20 * edge + ripple};
      for (double c : rgb)
        p.samples.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 255.0))));
    }
  }
  return p;
}

// One axis of a plane as the video lays it out: sample i centred at step x i + centre video
// pixels and standing for the `step` pixels from step x i.
struct AxisGrid {
  int samples;
  double step;
  double centre;
};

// The samples of one axis whose every pixel and whose whole cell about its centre lie where
// the photo shows ([shownStart, shownEnd)), and those that no part of either reaches.
struct AxisParts {
  int insideFirst = 0, insideEnd = 0;
  std::vector<bool> outside;
};

AxisParts SplitAxis(const AxisGrid& grid, double shownStart, double shownEnd) {
  AxisParts parts;
  parts.insideFirst = grid.samples;
  for (int i = 0; i < grid.samples; ++i) {
    const double c = grid.step * i + grid.centre;
    const double from = std::min(grid.step * i, c - grid.step / 2);
    const double to = std::max(grid.step * (i + 1), c + grid.step / 2);
    if (from >= shownStart && to <= shownEnd) {
      parts.insideFirst = std::min(parts.insideFirst, i);
      parts.insideEnd = i + 1;
    }
    parts.outside.push_back(to <= shownStart || from >= shownEnd);
  }
  if (parts.insideEnd <= parts.insideFirst) parts.insideFirst = parts.insideEnd = 0;
  return parts;
}

struct ColourCase {
  const char* name;
  int photoWidth, photoHeight;
  VideoFormat format;
  MotionPreset motion;
  std::int64_t frame;
  bool blackAround;
};

// Colour frames, black around a photo and moving slides against Pillow: each plane of the
// video (luma and the 4:2:0 chroma, sited as H.264 expects) is Pillow's LANCZOS of that plane
// of the photo where the photo covers a sample whole, and black (16, 128, 128) exactly where
// the photo reaches no part of it. The samples only partly covered, at the photo's edges, are
// left to the tests' own resampler above.
class PillowColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(PillowColourTest, PlanesMatchPillowAndBlackAroundThePhoto) {
  const std::string probe = std::string(MEROVANE_PYTHON3) + " -c \"import PIL\"";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "Pillow is not installed";
  const ColourCase& c = GetParam();
  const testing::TempDir dir;
  const std::vector<unsigned char> jpeg =
      testing::EncodeJpeg(ColourScene(c.photoWidth, c.photoHeight), 98);
  testing::WriteFile(dir / "p.jpg", jpeg);
  const Frame frame =
      RenderFrame({dir.path().string(), {Cell("p.jpg", c.motion, kSlideMs)}}, c.format, c.frame);
  const Pixels decoded = testing::DecodeJpeg(jpeg);
  ASSERT_EQ(decoded.components, 3);
  const Box shownIn = testing::FrameOfVideo(c.format);
  const Box photo = testing::PhotoRectangle(shownIn, decoded.width, decoded.height, c.motion,
                                            ProgressAt(c.format, c.frame));
  const double left = std::max(photo.x, shownIn.x);
  const double right = std::min(photo.x + photo.width, shownIn.x + shownIn.width);
  const double top = std::max(photo.y, shownIn.y);
  const double bottom = std::min(photo.y + photo.height, shownIn.y + shownIn.height);
  const double perPixelX = decoded.width / photo.width, perPixelY = decoded.height / photo.height;

  const int chromaWidth = (c.format.width + 1) / 2, chromaHeight = (c.format.height + 1) / 2;
  const struct {
    const char* name;
    int plane;
    AxisGrid x, y;
    double black;
    double leastPsnr;
  } planes[] = {
      {"Y'", 0, {c.format.width, 1, 0.5}, {c.format.height, 1, 0.5}, 16, 40},
      // Pillow resamples the photo's own chroma, the renderer the chroma it averaged over
      // 2 x 2 pixels as it decoded: 45 dB, an RMS error of 1.4 levels in 255, allows for it.
      {"Cb", 1, {chromaWidth, 2, 0.5}, {chromaHeight, 2, 1.0}, 128, 45},
      {"Cr", 2, {chromaWidth, 2, 0.5}, {chromaHeight, 2, 1.0}, 128, 45},
  };
  for (const auto& p : planes) {
    const AxisParts xs = SplitAxis(p.x, left, right), ys = SplitAxis(p.y, top, bottom);
    const int width = xs.insideEnd - xs.insideFirst, height = ys.insideEnd - ys.insideFirst;
    ASSERT_GT(width, 0) << c.name << ' ' << p.name;
    ASSERT_GT(height, 0) << c.name << ' ' << p.name;
    // The inside samples' cells, in the photo's pixels; within it but for rounding.
    const auto cellStart = [](const AxisGrid& g, int i) {
      return g.step * i + g.centre - g.step / 2;
    };
    const std::array<double, 4> box{
        std::max(0.0, (cellStart(p.x, xs.insideFirst) - photo.x) * perPixelX),
        std::max(0.0, (cellStart(p.y, ys.insideFirst) - photo.y) * perPixelY),
        std::min<double>(decoded.width, (cellStart(p.x, xs.insideEnd) - photo.x) * perPixelX),
        std::min<double>(decoded.height, (cellStart(p.y, ys.insideEnd) - photo.y) * perPixelY)};
    const std::vector<float> pillow = RunPillow(decoded, box, width, height, dir);
    ASSERT_FALSE(pillow.empty()) << "the Pillow script failed";
    const float* reference = pillow.data() + static_cast<std::size_t>(p.plane) * width * height;

    const Frame::Plane& drawn = frame.planes[p.plane];
    ASSERT_EQ(drawn.width, p.x.samples);
    ASSERT_EQ(drawn.height, p.y.samples);
    double squares = 0;
    int black = 0, notBlack = 0;
    for (int y = 0; y < drawn.height; ++y) {
      for (int x = 0; x < drawn.width; ++x) {
        const int value = drawn.bytes[static_cast<std::size_t>(y) * drawn.stride + x];
        if (xs.outside[x] || ys.outside[y]) {
          ++black;
          if (value != p.black) ++notBlack;
        } else if (x >= xs.insideFirst && x < xs.insideEnd && y >= ys.insideFirst &&
                   y < ys.insideEnd) {
          const double expected = std::clamp<double>(
              reference[static_cast<std::size_t>(y - ys.insideFirst) * width + x - xs.insideFirst],
              16, p.plane == 0 ? 235 : 240);
          squares += (value - expected) * (value - expected);
        }
      }
    }
    const double mse = squares / (static_cast<double>(width) * height);
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, p.leastPsnr) << c.name << ' ' << p.name;
    RecordProperty(std::string("psnr ") + p.name, std::to_string(psnr));
    EXPECT_EQ(notBlack, 0) << c.name << ' ' << p.name << ": of " << black << " outside the photo";
    EXPECT_EQ(black > 0, c.blackAround) << c.name << ' ' << p.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PillowColourTest,
    ::testing::Values(
        ColourCase{
            "zoomed out, black around", 640, 480, {320, 240, 30}, Still(6000, -1000, 700), 0, true},
        ColourCase{"portrait: bars at the sides", 360, 480, {320, 240, 30}, Still(10000), 0, true},
        ColourCase{"moving, a third of the way",
                   640,
                   480,
                   {320, 240, 30},
                   Moving(12000, 20000, -1000, 800, 500, -600),
                   10,
                   false},
        ColourCase{"moving out, black around, near its end",
                   640,
                   480,
                   {401, 240, 30},
                   Moving(9000, 5000, 300, -900, 0, 1100),
                   27,
                   true},
        ColourCase{"a large photo moving, drawn small, black around",
                   1200,
                   900,
                   {200, 150, 30},
                   Moving(7000, 13000, 1500, -500, -800, 400),
                   5,
                   true}),
    [](const auto& info) { return std::to_string(info.index); });
#endif

// Bgr24 is Rgb24's frame with red and blue swapped, each row on a four-byte boundary as a
// Windows bitmap's, whatever the width.
TEST(Bgr24Test, IsRgb24SwappedOnRowsOfWholeWords) {
  const testing::TempDir dir;
  Pixels photo{64, 48, 3, {}};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      photo.samples.insert(photo.samples.end(),
                           {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                            static_cast<std::uint8_t>(255 - x * 2)});
  testing::WriteFile(dir / "c.jpg", testing::EncodeJpeg(photo, 95));
  MotionPreset moving;
  moving.zoom = 10000;
  moving.zoomEnd = 15000;
  const Show show{dir.path().string(), {{"c.jpg", moving, 1000, 0}}};
  const struct {
    int width, height, stride;
  } sizes[] = {{48, 36, 144}, {49, 37, 148}, {50, 38, 152}, {51, 39, 156}};
  for (const auto& size : sizes) {
    const VideoFormat format{size.width, size.height, 30};
    FrameRenderer rgbRenderer(show, format, PixelLayout::Rgb24);
    FrameRenderer bgrRenderer(show, format, PixelLayout::Bgr24);
    Frame rgb, bgr;
    rgbRenderer.Render(10, rgb);
    bgrRenderer.Render(10, bgr);
    ASSERT_EQ(bgr.layout, PixelLayout::Bgr24);
    ASSERT_EQ(bgr.width, size.width);
    ASSERT_EQ(bgr.planes[0].stride, size.stride);
    ASSERT_EQ(bgr.planes[0].bytes.size(), static_cast<std::size_t>(size.stride) * size.height);
    bool allSame = true;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const std::uint8_t* from = &rgb.planes[0].bytes[y * rgb.planes[0].stride + 3 * x];
        const std::uint8_t* to = &bgr.planes[0].bytes[y * bgr.planes[0].stride + 3 * x];
        ASSERT_EQ(to[0], from[2]) << size.width << " " << x << "," << y;
        ASSERT_EQ(to[1], from[1]) << size.width << " " << x << "," << y;
        ASSERT_EQ(to[2], from[0]) << size.width << " " << x << "," << y;
        allSame = allSame && from[0] == from[2];
      }
    }
    EXPECT_FALSE(allSame) << "red and blue differ somewhere, so a swap would show";
  }
}

// A frame the drawer fails on is black in the drawers' own layout.
TEST(Bgr24Test, AFailedFrameAheadIsBlackBgr24) {
  class Failing final : public FrameDrawer {
   public:
    void Draw(std::int64_t, Frame&) override { throw RenderError("Cannot open file a.jpg"); }
  };
  FramesAhead ahead([](int, int) { return std::make_unique<Failing>(); }, 3, 49, 37, {}, 4,
                    PixelLayout::Bgr24);
  std::optional<DrawnFrame> drawn;
  for (int i = 0; i < 10000 && !drawn; ++i) {
    drawn = ahead.Take(0);
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->failed);
  EXPECT_EQ(drawn->frame.layout, PixelLayout::Bgr24);
  EXPECT_EQ(drawn->frame.planes[0].stride, 148);
  EXPECT_EQ(drawn->frame.planes[0].bytes, std::vector<std::uint8_t>(148 * 37, 0));
}

}  // namespace
}  // namespace merovane
