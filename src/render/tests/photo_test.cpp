#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Where a test may bound the process's address space: not under a sanitizer, whose own
// mappings do not fit under such a bound.
#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define MEROVANE_ADDRESS_SPACE_BOUND 1
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "merovane/render/geometry.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "photo.h"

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

// A TIFF block in either byte order whose first directory holds `tags` (tag, type, count,
// value), behind the "Exif\0\0" header of an APP1 payload.
struct Tag {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
std::vector<std::uint8_t> ExifPayload(bool bigEndian, const std::vector<Tag>& tags) {
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  put(42, 2);
  put(8, 4);  // the directory right after this header
  put(static_cast<std::uint32_t>(tags.size()), 2);
  for (const Tag& t : tags) {
    put(t.tag, 2);
    put(t.type, 2);
    put(t.count, 4);
    // A SHORT sits in the first two of the value's four bytes, in the block's byte order.
    if (t.type == 3) {
      put(t.value, 2);
      put(0, 2);
    } else {
      put(t.value, 4);
    }
  }
  put(0, 4);  // no next directory
  return out;
}
std::vector<std::uint8_t> OrientationPayload(bool bigEndian, int orientation) {
  return ExifPayload(bigEndian, {{274, 3, 1, static_cast<std::uint32_t>(orientation)}});
}
// What cameras and editors put in an APP1 segment of their own before or after the Exif one.
std::vector<std::uint8_t> XmpPayload() {
  const std::string text = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
                           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                           "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
  return {text.begin(), text.end()};
}

// The JPEG with APP1 segments of these payloads put after its JFIF segment, before all else.
std::vector<unsigned char> WithApp1Segments(
    std::vector<unsigned char> jpeg, const std::vector<std::vector<std::uint8_t>>& payloads) {
  std::size_t at = 2;
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) at += 2 + (jpeg[4] << 8 | jpeg[5]);
  std::vector<unsigned char> segments;
  for (const auto& payload : payloads) {
    const std::size_t length = payload.size() + 2;
    segments.insert(segments.end(), {0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length & 0xFF)});
    segments.insert(segments.end(), payload.begin(), payload.end());
  }
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
  return jpeg;
}

struct App1Case {
  const char* name;
  std::vector<std::vector<std::uint8_t>> payloads;
  int orientation;  // what the photo must be turned by to be upright
};

class App1SegmentsTest : public ::testing::TestWithParam<App1Case> {};

// The photo's pixels are stored turned as the case's segments say; drawn upright only where
// the orientation was found in them.
TEST_P(App1SegmentsTest, TheExifSegmentAmongThemGivesTheOrientation) {
  const App1Case& c = GetParam();
  const testing::TempDir dir;
  const Pixels upright = Quadrants(320, 240);
  testing::WriteFile(
      dir / "p.jpg",
      WithApp1Segments(testing::EncodeJpeg(Stored(upright, c.orientation), 95), c.payloads));
  const Frame frame = RenderOne(dir.path().string(), "p.jpg", {160, 120, 30});
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const int x = quadrant % 2 ? 120 : 40, y = quadrant / 2 ? 90 : 30;
    const double expected = 16 + (40 + 60 * quadrant) * 219.0 / 255;
    EXPECT_NEAR(frame.planes[0].bytes[y * frame.planes[0].stride + x], expected, 2)
        << "quadrant " << quadrant;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, App1SegmentsTest,
    ::testing::Values(
        App1Case{"XmpBeforeExif", {XmpPayload(), OrientationPayload(false, 6)}, 6},
        App1Case{"XmpBeforeBigEndianExif", {XmpPayload(), OrientationPayload(true, 8)}, 8},
        App1Case{"BigEndianExifAlone", {OrientationPayload(true, 3)}, 3},
        App1Case{"ExifBeforeXmp", {OrientationPayload(false, 5), XmpPayload()}, 5},
        App1Case{"TheFirstExifOfTwo",
                 {XmpPayload(), OrientationPayload(true, 7), OrientationPayload(false, 2)},
                 7},
        App1Case{"XmpAlone", {XmpPayload()}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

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

// However large the show's zoom (the largest a show file holds, in the largest frame), a
// photo is decoded at its own size at most, and not reduced below it.
TEST(HugeZoomTest, DecodesThePhotoAtItsOwnSizeAtMost) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "p.jpg", testing::EncodeJpeg(ColourQuadrants(640, 480), 90));
  const struct {
    Box frame;
    double zoom;
  } cases[] = {{{0, 0, 1440, 1080}, 8},
               {{0, 0, 1440, 1080}, 214748.3647},
               {{0, 0, 12000, 9000}, 214748.3647},
               {{0, 0, 12000, 9000}, 1e12}};
  for (const auto& c : cases) {
    const render_detail::DecodedPhoto photo =
        render_detail::DecodePhoto({dir / "p.jpg", "p.jpg", 0, c.frame, c.zoom, {}});
    EXPECT_EQ(photo.luma.width, 640) << c.frame.width << " at " << c.zoom;
    EXPECT_EQ(photo.luma.height, 480) << c.frame.width << " at " << c.zoom;
    EXPECT_EQ(photo.cb.width, 320) << c.frame.width << " at " << c.zoom;
  }
}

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
  std::int32_t zoom = 10000;  // the bad photo's, throughout its slide
};

class BadPhotoTest : public ::testing::TestWithParam<BadPhotoCase> {};

TEST_P(BadPhotoTest, StopsWithThePhotoAndItsSlide) {
  const BadPhotoCase& c = GetParam();
  const testing::TempDir dir;
  testing::WriteFile(dir / "good.jpg", testing::EncodeJpeg(Quadrants(64, 48)));
  if (c.write) testing::WriteFile(dir / "bad.jpg", c.bytes);
  MotionPreset zoomed = Fitted();
  zoomed.zoom = zoomed.zoomEnd = c.zoom;
  FrameRenderer renderer(
      {dir.path().string(), {{"good.jpg", Fitted(), 1000, 0}, {"bad.jpg", zoomed, 1000, 0}}},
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
        BadPhotoCase{"header alone", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, true, "not a readable JPEG"},
        // A few hundred bytes declaring more than any camera makes: refused before libjpeg
        // sets aside the whole picture's coefficients (progressive), or before a zoom that
        // asks for every pixel has them decoded (baseline).
        BadPhotoCase{"progressive, declaring 60000 x 60000",
                     testing::MakeJpeg({60000, 60000, testing::JpegKind::kProgressive}), true,
                     "MB of memory"},
        BadPhotoCase{"baseline, declaring 60000 x 60000, zoomed in to its pixels",
                     testing::MakeJpeg({60000, 60000, testing::JpegKind::kBaseline}), true,
                     "megapixels", 100000000}));

struct LimitCase {
  const char* name;
  testing::JpegKind kind;
  std::uint16_t side;
  Box frame;  // with the zoom at 1
  render_detail::DecodeLimits limits;
  const char* mentions;  // none: decodes
};

class DecodeLimitsTest : public ::testing::TestWithParam<LimitCase> {};

// The pixels counted are those decoded at the slide's scale; the bytes count a progressive
// file's coefficients, at full size whatever the scale, and a baseline file's not.
TEST_P(DecodeLimitsTest, APhotoAboveThemIsRefusedBeforeItIsDecoded) {
  const LimitCase& c = GetParam();
  const testing::TempDir dir;
  testing::WriteFile(dir / "p.jpg", testing::MakeJpeg({c.side, c.side, c.kind}));
  const render_detail::PhotoRequest request{dir / "p.jpg", "p.jpg", 4, c.frame, 1, c.limits};
  if (!*c.mentions) {
    EXPECT_NO_THROW(render_detail::DecodePhoto(request));
    return;
  }
  try {
    render_detail::DecodePhoto(request);
    FAIL() << "decoded";
  } catch (const RenderError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("Photo p.jpg of slide 5 is too large"), std::string::npos) << text;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
}

// 2000 x 2000 pixels: 4 megapixels, decoded at full size in the large frame and at 1/8 in the
// small one; a progressive file's coefficients take 12 MB (4:2:0), its planes at most 12 MB.
constexpr Box kLargeFrame{0, 0, 1440, 1080}, kSmallFrame{0, 0, 160, 120};
INSTANTIATE_TEST_SUITE_P(Cases, DecodeLimitsTest,
                         ::testing::Values(LimitCase{"PixelsAtTheLimit",
                                                     testing::JpegKind::kBaseline,
                                                     2000,
                                                     kLargeFrame,
                                                     {4'000'000, 2'000'000'000},
                                                     ""},
                                           LimitCase{
                                               "APixelAboveIt",
                                               testing::JpegKind::kBaseline,
                                               2000,
                                               kLargeFrame,
                                               {3'999'999, 2'000'000'000},
                                               "2000 x 2000 pixels, more than the 4.0 megapixels"},
                                           LimitCase{"ReducedScaleWithinThePixels",
                                                     testing::JpegKind::kBaseline,
                                                     2000,
                                                     kSmallFrame,
                                                     {62'500, 2'000'000'000},
                                                     ""},
                                           LimitCase{"BaselineWithinTheBytes",
                                                     testing::JpegKind::kBaseline,
                                                     2000,
                                                     kSmallFrame,
                                                     {250'000'000, 1'000'000},
                                                     ""},
                                           LimitCase{"ProgressiveCoefficientsAboveThem",
                                                     testing::JpegKind::kProgressive,
                                                     2000,
                                                     kSmallFrame,
                                                     {250'000'000, 1'000'000},
                                                     "MB of memory, more than the 1 MB"},
                                           LimitCase{"ProgressiveWithinThem",
                                                     testing::JpegKind::kProgressive,
                                                     2000,
                                                     kSmallFrame,
                                                     {250'000'000, 13'000'000},
                                                     ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the preview every frame of the slide is asked for; the photo is tried once, and each of
// those frames fails with its error.
TEST(FailedPhotoTest, IsTriedOnceAndItsErrorGivenForEachFrame) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "good.jpg", testing::EncodeJpeg(Quadrants(64, 48)));
  testing::WriteFile(dir / "bad.jpg", std::string("not a photo"));
  FrameRenderer renderer(
      {dir.path().string(), {{"good.jpg", Fitted(), 1000, 0}, {"bad.jpg", Fitted(), 1000, 0}}},
      {64, 48, 10}, PixelLayout::Yuv420);
  Frame frame;
  renderer.Render(0, frame);
  std::vector<std::string> errors;
  for (std::int64_t k : {10, 11, 12, 15, 11}) {
    try {
      renderer.Render(k, frame);
    } catch (const RenderError& error) {
      errors.push_back(error.what());
    }
  }
  ASSERT_EQ(errors.size(), 5u);
  for (const std::string& text : errors) {
    EXPECT_EQ(text, errors[0]);
    EXPECT_NE(text.find("bad.jpg"), std::string::npos) << text;
  }
  EXPECT_EQ(renderer.Stats().decodes, 1);
  EXPECT_EQ(renderer.Stats().failures, 1);
  // The slide before, still good, is drawn again.
  EXPECT_NO_THROW(renderer.Render(5, frame));
}

#ifdef MEROVANE_ADDRESS_SPACE_BOUND
// Bytes of address space this process holds.
std::size_t AddressSpaceHeld() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Decodes with `room` bytes of address space to spare, says on stderr how that ended and
// whether `probe` bytes can be had afterwards, and exits.
[[noreturn]] void DecodeWithLittleRoom(const render_detail::PhotoRequest& request, std::size_t room,
                                       std::size_t probe) {
  // Large blocks mapped on their own, so that freeing one gives its room back at once.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  const rlim_t limit = AddressSpaceHeld() + room;
  const rlimit bound{limit, limit};
  setrlimit(RLIMIT_AS, &bound);
  std::string outcome = "decoded";
  try {
    render_detail::DecodePhoto(request);
  } catch (const std::exception& error) {
    outcome = error.what();
  }
  void* block = std::malloc(probe);
  std::fprintf(stderr, "%s; room %s\n", outcome.c_str(), block ? "back" : "still held");
  std::free(block);
  std::_Exit(0);
}
#endif

// Memory running out partway through a decode, after libjpeg has set aside a progressive
// photo's coefficients (48 MB here) and before the planes (16 MB for the luma) are had: an
// error naming the photo, and libjpeg's memory given back.
TEST(OutOfMemoryTest, GivesAnErrorAndLetsGoOfLibjpegsMemory) {
#ifdef MEROVANE_ADDRESS_SPACE_BOUND
  // In a process of its own, whose heap no other test has left room in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::TempDir dir;
  testing::WriteFile(dir / "p.jpg",
                     testing::MakeJpeg({4000, 4000, testing::JpegKind::kProgressive}));
  const render_detail::PhotoRequest request{dir / "p.jpg",      "p.jpg", 0,
                                            {0, 0, 1440, 1080}, 1000,    {}};
  constexpr std::size_t kMegabyte = 1 << 20;
  EXPECT_EXIT(DecodeWithLittleRoom(request, 56 * kMegabyte, 52 * kMegabyte),
              ::testing::ExitedWithCode(0), "p\\.jpg of slide 1 .*memory.*; room back");
#else
  GTEST_SKIP() << "needs a bound on the address space, which sanitizers and this system lack";
#endif
}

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
