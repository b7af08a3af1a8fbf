#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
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
};

// A case's photo written as a JPEG, its first frame drawn, and what a reference needs: the
// photo as libjpeg decodes it at full size and where the frame puts it.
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
  RenderedCase rendered{RenderFrame({dir.path().string(), {Cell("p.jpg", c.motion)}}, c.format),
                        testing::DecodeJpeg(jpeg),
                        {}};
  rendered.box = PhotoBox(ShowFrame(c.format), rendered.decoded.width, rendered.decoded.height,
                          PlacementAt(c.motion, 0));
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
                      Still(10300, 40, -30)}),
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
