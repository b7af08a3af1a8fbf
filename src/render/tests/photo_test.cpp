#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "merovane/render/geometry.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane {
namespace {

using testing::Pixels;

MotionPreset Fitted() {
  MotionPreset m;
  m.zoom = m.zoomEnd = 10000;
  return m;
}

// Four quadrants of distinct grey, so that any turn or mirror shows.
Pixels Quadrants(int width, int height) {
  Pixels p{width, height, 1, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int quadrant = (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
      p.samples[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(40 + 60 * quadrant);
    }
  }
  return p;
}

// The pixels a photo stored with `orientation` must hold to look like `upright`.
Pixels Stored(const Pixels& upright, int orientation) {
  const bool swap = OrientationSwapsAxes(orientation);
  Pixels s{swap ? upright.height : upright.width,
           swap ? upright.width : upright.height,
           upright.components,
           {}};
  s.samples.resize(upright.samples.size());
  const int w = s.width - 1, h = s.height - 1;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      int X = x, Y = y;
      switch (orientation) {
        case 2:
          X = w - x;
          break;
        case 3:
          X = w - x, Y = h - y;
          break;
        case 4:
          Y = h - y;
          break;
        case 5:
          X = y, Y = x;
          break;
        case 6:
          X = h - y, Y = x;
          break;
        case 7:
          X = h - y, Y = w - x;
          break;
        case 8:
          X = y, Y = w - x;
          break;
        default:
          break;
      }
      for (int c = 0; c < s.components; ++c) {
        s.samples[(static_cast<std::size_t>(y) * s.width + x) * s.components + c] =
            upright.At(X, Y, c);
      }
    }
  }
  return s;
}

Frame RenderOne(const std::string& folder, const std::string& name, const VideoFormat& format,
                RenderWarnings* warnings = nullptr) {
  FrameRenderer renderer({folder, {{name, Fitted(), 1000, 0}}}, format, PixelLayout::Yuv420,
                         warnings);
  Frame frame;
  renderer.Render(0, frame);
  return frame;
}

class OrientationTest : public ::testing::TestWithParam<int> {};

TEST_P(OrientationTest, ThePhotoIsDrawnUpright) {
  const testing::TempDir dir;
  const Pixels upright = Quadrants(320, 240);
  testing::WriteFile(dir / "p.jpg",
                     testing::EncodeJpeg(Stored(upright, GetParam()), 95, GetParam()));
  const VideoFormat format{160, 120, 30};
  const Frame frame = RenderOne(dir.path().string(), "p.jpg", format);
  // Each quadrant's middle, drawn at half size: 16 + 219/255 of the grey.
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int x = quadrant % 2 ? 120 : 40, y = quadrant / 2 ? 90 : 30;
    const double expected = 16 + (40 + 60 * quadrant) * 219.0 / 255;
    EXPECT_NEAR(frame.planes[0].bytes[y * frame.planes[0].stride + x], expected, 2)
        << "quadrant " << quadrant;
  }
}

INSTANTIATE_TEST_SUITE_P(AllEight, OrientationTest, ::testing::Range(1, 9));

// BT.709 limited range of an sRGB colour, unrounded.
std::array<double, 3> Bt709(const std::array<int, 3>& rgb) {
  const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  return {16 + y * 219 / 255, 128 + (rgb[2] - y) / 1.8556 * 224 / 255,
          128 + (rgb[0] - y) / 1.5748 * 224 / 255};
}

constexpr std::array<std::array<int, 3>, 4> kColours = {
    {{200, 60, 30}, {40, 170, 90}, {70, 80, 220}, {230, 220, 120}}};

// Quadrants of the four colours.
Pixels ColourQuadrants(int width, int height) {
  Pixels p{width, height, 3, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto& colour = kColours[(x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0)];
      for (int v : colour) p.samples.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return p;
}

struct ColourPhotoCase {
  const char* name;
  int width, height;  // upright
  int orientation;
};

class ColourPhotoTest : public ::testing::TestWithParam<ColourPhotoCase> {};

// Colour photos go another way than grey ones, and one stored upright is reduced as its rows
// come: quadrants of four colours, drawn small. Sizes of 4:3 (so that the photo covers the
// frame whole) whose decoded size is odd, so that the last chroma row and column hold fewer
// pixels.
TEST_P(ColourPhotoTest, IsDrawnUprightInItsColours) {
  const ColourPhotoCase& c = GetParam();
  const Pixels upright = ColourQuadrants(c.width, c.height);
  const testing::TempDir dir;
  testing::WriteFile(dir / "p.jpg",
                     testing::EncodeJpeg(Stored(upright, c.orientation), 95, c.orientation));
  const VideoFormat format{160, 120, 30};
  const Frame frame = RenderOne(dir.path().string(), "p.jpg", format);
  const auto at = [&](int plane, int x, int y) {
    return frame.planes[plane].bytes[static_cast<std::size_t>(y) * frame.planes[plane].stride + x];
  };
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const std::array<double, 3> expected = Bt709(kColours[quadrant]);
    const int x = quadrant % 2 ? 120 : 40, y = quadrant / 2 ? 90 : 30;
    EXPECT_NEAR(at(0, x, y), expected[0], 2) << "quadrant " << quadrant;
    EXPECT_NEAR(at(1, x / 2, y / 2), expected[1], 2) << "quadrant " << quadrant;
    EXPECT_NEAR(at(2, x / 2, y / 2), expected[2], 2) << "quadrant " << quadrant;
  }
  // The right and bottom edges, drawn from the photo's last columns and rows. (Not the frame's
  // last chroma row: drawn where the photo ends, it leans towards grey by some levels, in
  // every colour photo.)
  const std::array<double, 3> corner = Bt709(kColours[3]);
  EXPECT_NEAR(at(0, 159, 119), corner[0], 2);
  EXPECT_NEAR(at(1, 79, 45), corner[1], 2);
  EXPECT_NEAR(at(2, 79, 45), corner[2], 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourPhotoTest,
                         ::testing::Values(ColourPhotoCase{"Upright", 1212, 909, 1},
                                           ColourPhotoCase{"Mirrored", 1212, 909, 2},
                                           ColourPhotoCase{"TurnedRight", 1212, 909, 6},
                                           ColourPhotoCase{"TurnedLeft", 1212, 909, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

class CollectedWarnings : public RenderWarnings {
 public:
  void Warn(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

struct BadPhotoCase {
  const char* what;
  std::vector<unsigned char> bytes;  // none: the photo is missing
  bool write;
  const char* mentions;
};

class BadPhotoTest : public ::testing::TestWithParam<BadPhotoCase> {};

TEST_P(BadPhotoTest, StopsWithThePhotoAndItsSlide) {
  const BadPhotoCase& c = GetParam();
  const testing::TempDir dir;
  testing::WriteFile(dir / "good.jpg", testing::EncodeJpeg(Quadrants(64, 48)));
  if (c.write) testing::WriteFile(dir / "bad.jpg", c.bytes);
  FrameRenderer renderer(
      {dir.path().string(), {{"good.jpg", Fitted(), 1000, 0}, {"bad.jpg", Fitted(), 1000, 0}}},
      {64, 48, 10}, PixelLayout::Yuv420);
  Frame frame;
  // The first slide draws, whatever the photo decoded ahead holds.
  ASSERT_NO_THROW(renderer.Render(0, frame));
  try {
    renderer.Render(10, frame);
    FAIL() << c.what << ": no error";
  } catch (const RenderError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("bad.jpg"), std::string::npos) << text;
    EXPECT_NE(text.find("slide 2"), std::string::npos) << text;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPhotoTest,
    ::testing::Values(
        BadPhotoCase{"missing", {}, false, "Cannot open"},
        BadPhotoCase{"text", {'h', 'e', 'l', 'l', 'o', '\n'}, true, "not a readable JPEG"},
        BadPhotoCase{"empty", {}, true, "not a readable JPEG"},
        BadPhotoCase{
            "header alone", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, true, "not a readable JPEG"}));

// Cut short, a photo is drawn as far as it decodes, with one warning: a grey one, and a colour
// one, which is reduced as its rows come and still gets every row from libjpeg.
TEST(DamagedPhotoTest, ACutShortPhotoIsDrawnAsDecodedWithOneWarning) {
  const struct {
    const char* name;
    Pixels photo;
    int x, y;  // a luma sample in the photo's first quadrant, which decoded
    std::array<int, 3> colour;
  } cases[] = {{"grey", Quadrants(320, 240), 40, 10, {40, 40, 40}},
               {"colour", ColourQuadrants(1212, 909), 40, 30, kColours[0]}};
  for (const auto& c : cases) {
    const testing::TempDir dir;
    std::vector<unsigned char> jpeg = testing::EncodeJpeg(c.photo);
    jpeg.resize(jpeg.size() / 2);
    testing::WriteFile(dir / "cut.jpg", jpeg);
    CollectedWarnings warnings;
    const Frame frame = RenderOne(dir.path().string(), "cut.jpg", {160, 120, 30}, &warnings);
    ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
    EXPECT_NE(warnings.lines[0].find("cut.jpg"), std::string::npos) << warnings.lines[0];
    EXPECT_NE(warnings.lines[0].find("slide 1"), std::string::npos) << warnings.lines[0];
    const std::array<double, 3> expected = Bt709(c.colour);
    EXPECT_NEAR(frame.planes[0].bytes[c.y * frame.planes[0].stride + c.x], expected[0], 2)
        << c.name;
    EXPECT_NEAR(frame.planes[1].bytes[c.y / 2 * frame.planes[1].stride + c.x / 2], expected[1], 2)
        << c.name;
  }
}

struct ColourCase {
  std::uint8_t r, g, b;
  int y, cb, cr;  // BT.709 limited range
};

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTest, SrgbBecomesBt709LimitedRangeAndBack) {
  const ColourCase& c = GetParam();
  const testing::TempDir dir;
  Pixels flat{48, 32, 3, {}};
  for (int i = 0; i < 48 * 32; ++i) flat.samples.insert(flat.samples.end(), {c.r, c.g, c.b});
  testing::WriteFile(dir / "c.jpg", testing::EncodeJpeg(flat, 100));
  Show show{dir.path().string(), {{"c.jpg", Fitted(), 1000, 0}}};
  const VideoFormat format{48, 36, 30};  // the photo fills the width; bars above and below
  Frame yuv, rgb;
  FrameRenderer(show, format, PixelLayout::Yuv420).Render(0, yuv);
  FrameRenderer(show, format, PixelLayout::Rgb24).Render(0, rgb);
  EXPECT_NEAR(yuv.planes[0].bytes[18 * yuv.planes[0].stride + 24], c.y, 1);
  EXPECT_NEAR(yuv.planes[1].bytes[9 * yuv.planes[1].stride + 12], c.cb, 1);
  EXPECT_NEAR(yuv.planes[2].bytes[9 * yuv.planes[2].stride + 12], c.cr, 1);
  const std::uint8_t* middle = &rgb.planes[0].bytes[18 * rgb.planes[0].stride + 24 * 3];
  EXPECT_NEAR(middle[0], c.r, 3);
  EXPECT_NEAR(middle[1], c.g, 3);
  EXPECT_NEAR(middle[2], c.b, 3);
  // The bars are black in both.
  EXPECT_EQ(yuv.planes[0].bytes[0], 16);
  EXPECT_EQ(yuv.planes[1].bytes[0], 128);
  EXPECT_EQ(rgb.planes[0].bytes[0], 0);
}

// Y'CbCr outside the RGB cube, as noise and the encoder's rounding leave in saturated parts of
// photos: drawn as libjpeg's RGB shows it, clipped to the cube, not as the samples would be
// unclipped (tens of levels brighter here).
TEST(OutOfCubeColourTest, IsDrawnAsItsClippedRgb) {
  const struct {
    std::uint8_t y, cb, cr;
  } cases[] = {{235, 128, 250}, {40, 10, 128}, {200, 250, 20}};
  for (const auto& c : cases) {
    const testing::TempDir dir;
    Pixels flat{48, 32, 3, {}};
    for (int i = 0; i < 48 * 32; ++i) flat.samples.insert(flat.samples.end(), {c.y, c.cb, c.cr});
    const std::vector<unsigned char> jpeg = testing::EncodeYCbCrJpeg(flat);
    testing::WriteFile(dir / "c.jpg", jpeg);
    const Pixels shown = testing::DecodeJpeg(jpeg);  // libjpeg's RGB
    const std::array<int, 3> rgb = {shown.At(24, 16, 0), shown.At(24, 16, 1), shown.At(24, 16, 2)};
    const std::array<double, 3> expected = Bt709(rgb);
    Show show{dir.path().string(), {{"c.jpg", Fitted(), 1000, 0}}};
    Frame yuv;
    FrameRenderer(show, {48, 36, 30}, PixelLayout::Yuv420).Render(0, yuv);
    const int label = c.y;
    EXPECT_NEAR(yuv.planes[0].bytes[18 * yuv.planes[0].stride + 24], expected[0], 1) << label;
    EXPECT_NEAR(yuv.planes[1].bytes[9 * yuv.planes[1].stride + 12], expected[1], 1) << label;
    EXPECT_NEAR(yuv.planes[2].bytes[9 * yuv.planes[2].stride + 12], expected[2], 1) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourTest,
                         ::testing::Values(ColourCase{255, 255, 255, 235, 128, 128},
                                           ColourCase{0, 0, 0, 16, 128, 128},
                                           ColourCase{255, 0, 0, 63, 102, 240},
                                           ColourCase{0, 255, 0, 173, 42, 26},
                                           ColourCase{0, 0, 255, 32, 240, 118},
                                           ColourCase{128, 128, 128, 126, 128, 128}));

}  // namespace
}  // namespace merovane
