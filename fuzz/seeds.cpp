/*
 * Builds each fuzz target's starting inputs: every Seed is a name plus bytes laid out the way its
 * target reads them. Helpers turn structured descriptions into those bytes. JPEGs come from the
 * test fixtures, some edited in place, and Exif blocks are built by hand. Folders go through
 * EncodeFolder and command lines are NUL-joined. Show files come from the show writer, and the
 * byte layouts match what the photo-decode and render checks parse.
 */
#include "seeds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "fuzzed_folder.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/motion_presets.h"
#include "merovane/show/show_file.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane::fuzzing {
namespace {

using testing::FrameMarkerOffset;
using testing::JpegKind;
using testing::JpegOptions;
using testing::MakeJpeg;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The byte after 0xFF at the frame offset is the SOF marker kind. Offset + 4 skips the marker and
// the two-byte length to land on the sample precision. Nothing else in the file is changed.
std::vector<std::uint8_t> WithFrame(std::vector<unsigned char> jpeg, std::uint8_t marker,
                                    std::uint8_t precision) {
  const std::size_t frame = FrameMarkerOffset(jpeg);
  jpeg[frame + 1] = marker;
  jpeg[frame + 4] = precision;
  return jpeg;
}

// Seven bytes: width and height big-endian, the kind, then `kept` big-endian. For example, 640 x
// 480 starts 0x02 0x80 0x01 0xE0.
std::vector<std::uint8_t> JpegDescription(std::uint16_t width, std::uint16_t height, JpegKind kind,
                                          std::uint16_t kept = 0) {
  return {static_cast<std::uint8_t>(width >> 8),  static_cast<std::uint8_t>(width & 0xFF),
          static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height & 0xFF),
          static_cast<std::uint8_t>(kind),        static_cast<std::uint8_t>(kept >> 8),
          static_cast<std::uint8_t>(kept & 0xFF)};
}

FolderEntry Jpeg(const std::string& name, std::uint16_t width, std::uint16_t height,
                 JpegKind kind = JpegKind::kBaseline, std::uint16_t kept = 0) {
  return {EntryKind::kJpeg, name, JpegDescription(width, height, kind, kept)};
}

Seed FolderSeed(const std::string& name, const ShowSettings& settings,
                std::vector<FolderEntry> entries) {
  FuzzedFolder folder;
  folder.settings = settings;
  // The folder's seed is the same for every seed here, so these seeds differ only by settings and
  // entries.
  folder.seed = 42;
  folder.entries = std::move(entries);
  return {name, EncodeFolder(folder)};
}

// The bytes a show writer writes, kept in memory.
class TextOutput final : public OutputFile {
 public:
  // Appends every write in order; Commit does nothing, so `text` holds all the writer produced.
  void Write(std::string_view bytes) override { text.append(bytes); }
  void Commit() override {}
  std::string text;
};

std::vector<std::uint8_t> Arguments(std::initializer_list<std::string_view> arguments) {
  std::vector<std::uint8_t> bytes;
  for (const std::string_view argument : arguments) {
    // One NUL goes between arguments and none before the first, so {"--delay=", "folder"} gives
    // "--delay=\0folder".
    if (!bytes.empty() || argument != *arguments.begin()) bytes.push_back(0);
    bytes.insert(bytes.end(), argument.begin(), argument.end());
  }
  return bytes;
}

// A show as the generator writes it: cells of every motion the presets give, and one of
// extreme values.
std::string WrittenShow(std::string_view delay, const std::vector<MotionPreset>& motions) {
  TextOutput output;
  ShowFileWriter writer(output, delay);
  writer.WriteHeader();
  writer.WriteCellCount(static_cast<std::int32_t>(motions.size()));
  for (std::size_t i = 0; i < motions.size(); ++i)
    writer.WriteCell(static_cast<std::int32_t>(i), "photo " + std::to_string(i) + ".jpg",
                     motions[i]);
  return output.text;
}

// The payload of a JPEG's first APP1 segment.
std::vector<std::uint8_t> App1Payload(const std::vector<unsigned char>& jpeg) {
  // Walks segments from just after the two-byte start marker, each length counting its own two
  // bytes. The payload runs from after the length to the segment's end, which is length - 2 bytes.
  // Returns empty if no APP1 comes before the bytes run out.
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE1) return {jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length};
    at += 2 + length;
  }
  return {};
}

// Builds an APP1 payload: "Exif\0\0", a TIFF header (byte order, 42, IFD offset), one IFD of
// 12-byte entries and a zero next-IFD offset. Offsets count from the TIFF header, so zeros pad up
// to 6 + ifd; ifd 8 puts the IFD right after the header, at byte 14. `keep` cuts the result.
std::vector<std::uint8_t> ExifBlock(bool bigEndian, std::uint32_t ifd,
                                    const std::vector<std::array<std::uint32_t, 4>>& entries,
                                    std::size_t keep = SIZE_MAX) {
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
      block.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  block.push_back(bigEndian ? 'M' : 'I');
  block.push_back(bigEndian ? 'M' : 'I');
  put(42, 2);
  put(ifd, 4);
  while (block.size() < 6 + ifd) block.push_back(0);
  put(static_cast<std::uint32_t>(entries.size()), 2);
  // Each entry is tag, type, count and value. Tag 274 is the Exif Orientation and 256 the image
  // width.
  for (const auto& [tag, type, count, value] : entries) {
    put(tag, 2);
    put(type, 2);
    put(count, 4);
    // Type 3 is SHORT: its value fills the first two bytes of the four-byte field, followed by two
    // zeros. Other types write all four bytes.
    if (type == 3) {
      put(value, 2);
      put(0, 2);
    } else {
      put(value, 4);
    }
  }
  put(0, 4);
  if (keep < block.size()) block.resize(keep);
  return block;
}

// Blocks three columns wide and two rows tall alternate between 0 and 200, with each component 20
// above the one before.
testing::Pixels Stripes(int width, int height, int components) {
  testing::Pixels pixels{width, height, components, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        pixels.samples.push_back(static_cast<std::uint8_t>(((x / 3 + y / 2) % 2) * 200 + c * 20));
  return pixels;
}

// The JPEG with an XMP segment put before its Exif one.
std::vector<unsigned char> XmpFirst(std::vector<unsigned char> jpeg) {
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  // The length counts itself, the 28-character namespace and the trailing NUL, giving 31. Only the
  // low length byte is set. The segment sits right after the start marker, ahead of the encoder's
  // own Exif APP1.
  std::vector<unsigned char> segment = {0xFF, 0xE1, 0, static_cast<unsigned char>(xmp.size() + 3)};
  segment.insert(segment.end(), xmp.begin(), xmp.end());
  segment.push_back(0);
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// The two choice bytes of the photo decoder's input, then the photo.
std::vector<std::uint8_t> Chosen(std::uint8_t frame, std::uint8_t zoom,
                                 const std::vector<unsigned char>& jpeg) {
  // In the decode check, byte 0 picks the frame (kFrames[b % 4]) and the slide (b >> 4), and byte
  // 1 picks the zoom (kZooms[b % 10]). So Chosen(2, 6, ...) asks for 640 x 480 at zoom 30 on slide
  // 0.
  std::vector<std::uint8_t> bytes(2 + jpeg.size());
  bytes[0] = frame;
  bytes[1] = zoom;
  std::copy(jpeg.begin(), jpeg.end(), bytes.begin() + 2);
  return bytes;
}

void PutNumber(std::vector<std::uint8_t>& bytes, std::uint64_t value, int size) {
  // Writes the most significant byte first, the order ByteReader::Number reads.
  for (int i = size - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Fields are in the order CheckRender reads a slide: the photo byte, then nine 32-bit values.
struct RenderSlide {
  std::uint8_t photo;
  std::int32_t zoom, zoomEnd, offsetX, offsetY, offsetEndX, offsetEndY, sizeMode, time, transition;
};

std::vector<std::uint8_t> RenderInput(std::uint8_t width, std::uint8_t height, std::uint8_t fps,
                                      std::uint8_t layout, const std::vector<RenderSlide>& slides,
                                      const std::vector<std::uint64_t>& frames) {
  // The count goes in minus one because CheckRender reads 1 + byte % 4 slides, so one to four
  // slides come back unchanged.
  std::vector<std::uint8_t> bytes = {width, height, fps, layout,
                                     static_cast<std::uint8_t>(slides.size() - 1)};
  for (const RenderSlide& s : slides) {
    bytes.push_back(s.photo);
    for (const std::int32_t value : {s.zoom, s.zoomEnd, s.offsetX, s.offsetY, s.offsetEndX,
                                     s.offsetEndY, s.sizeMode, s.time, s.transition})
      PutNumber(bytes, static_cast<std::uint32_t>(value), 4);
  }
  // Eight bytes per pick; CheckRender reads at most three picks.
  for (const std::uint64_t frame : frames) PutNumber(bytes, frame, 8);
  return bytes;
}

}  // namespace

std::vector<Seed> TextToIntSeeds() {
  std::vector<Seed> seeds;
  // Covers signs, leading spaces and zeros, the $, 0x and x prefixes in both cases, trailing junk,
  // lone prefixes and values around the 32-bit limits.
  for (const char* text :
       {"110",        "",           "   ",        "-7",          "+42",
        "   15",      "007",        "$10",        "x1f",         "X1F",
        "0x10",       "0XfF",       "$FFFFFFFF",  "$80000000",   "$123456789",
        "$",          "0x",         "12abc",      "-12abc",      "-12 ",
        "- 5",        "-$10",       "+0x10",      "2147483647",  "-2147483648",
        "2147483648", "2147483650", "3000000000", "99999999999", "0000000000214748364999"}) {
    seeds.push_back({"text-" + std::to_string(seeds.size()), Bytes(text)});
  }
  return seeds;
}

std::vector<Seed> JpegHeaderSeeds() {
  std::vector<Seed> seeds = {
      {"baseline", MakeJpeg({640, 480})},
      {"progressive", MakeJpeg({1920, 1080, JpegKind::kProgressive})},
      {"arithmetic", MakeJpeg({3000, 2000, JpegKind::kArithmetic})},
      {"cmyk", MakeJpeg({800, 800, JpegKind::kCmyk})},
      {"gray", MakeJpeg({1200, 1600, JpegKind::kGray})},
      {"exif-64k", MakeJpeg({640, 480, JpegKind::kBaseline, 65533})},
      {"exif-chain", MakeJpeg({640, 480, JpegKind::kBaseline, 300000})},
      {"twelve-bit", WithFrame(MakeJpeg({4000, 3000}), 0xC1, 12)},
      {"lossless-16-bit", WithFrame(MakeJpeg({2000, 1000}), 0xC3, 16)},
      {"baseline-16-bit", WithFrame(MakeJpeg({640, 480}), 0xC0, 16)},
      {"progressive-0-bit", WithFrame(MakeJpeg({640, 480, JpegKind::kProgressive}), 0xC2, 0)},
      {"arithmetic-9-bit", WithFrame(MakeJpeg({640, 480, JpegKind::kArithmetic}), 0xC9, 9)},
      {"zero-width", MakeJpeg({0, 480})},
      {"empty", {}},
      {"text", Bytes("not a photo\n")},
  };
  std::vector<std::uint8_t> cut = MakeJpeg({640, 480, JpegKind::kBaseline, 2000});
  // Cutting at the frame marker's offset keeps every segment before it and drops everything from
  // the frame header on.
  cut.resize(FrameMarkerOffset(cut));
  seeds.push_back({"cut-before-frame", cut});
  return seeds;
}

std::vector<Seed> ShowRunSeeds() {
  const ShowSettings defaults;
  ShowSettings randomZoom = defaults;
  randomZoom.randomZoom = true;
  // Zoom settings stay text, so extremes such as the 32-bit minimum and hex "$7FFFFFFF" reach the
  // parser as written.
  randomZoom.zoom1 = "-2147483648";
  randomZoom.zoom2 = "$7FFFFFFF";
  ShowSettings zeroZoom = defaults;
  zeroZoom.zoom1 = "0";
  ShowSettings brokenDelay = defaults;
  brokenDelay.delay = "1\r\n";
  // "odd-entries" mixes a link to a photo, a link to itself, a link to a missing file, a folder, a
  // FIFO and a hidden file, all with .jpg names. "show-is-a-folder" puts a folder where a show
  // file may be looked for.
  return {
      FolderSeed("three-photos", defaults,
                 {Jpeg("a.jpg", 640, 480), Jpeg("B c=d[1].JPG", 1920, 1080, JpegKind::kProgressive),
                  Jpeg("\xC4\xE5\xED\xFC.jpg", 1200, 1600, JpegKind::kCmyk)}),
      FolderSeed("random-extreme-zooms", randomZoom,
                 {Jpeg("a.jpg", 2400, 900, JpegKind::kArithmetic), Jpeg("A.jpg", 1, 65535)}),
      FolderSeed("odd-entries", defaults,
                 {Jpeg("photo.jpg", 800, 600),
                  {EntryKind::kLink, "link.jpg", Bytes("photo.jpg")},
                  {EntryKind::kLink, "loop.jpg", Bytes("loop.jpg")},
                  {EntryKind::kLink, "dangling.jpg", Bytes("gone.jpg")},
                  {EntryKind::kFolder, "folder.jpg", {}},
                  {EntryKind::kFifo, "fifo.jpg", {}},
                  {EntryKind::kFile, ".hidden.jpg", Bytes("x")}}),
      FolderSeed("bad-photo", defaults,
                 {Jpeg("a.jpg", 640, 480), Jpeg("b.jpg", 640, 480, JpegKind::kBaseline, 200)}),
      FolderSeed("empty-photo", defaults, {{EntryKind::kFile, "empty.jpg", {}}}),
      FolderSeed("zero-zoom", zeroZoom, {Jpeg("a.jpg", 640, 480)}),
      FolderSeed("broken-delay", brokenDelay, {Jpeg("a.jpg", 640, 480)}),
      FolderSeed("show-is-a-folder", defaults,
                 {{EntryKind::kFolder, "my.psh", {}}, Jpeg("a.jpg", 640, 480)}),
  };
}

std::vector<Seed> CommandLineSeeds() {
  // Each list goes through Arguments, NUL-joined; "none" is no bytes at all.
  return {
      {"folder", Arguments({"folder"})},
      {"help", Arguments({"--help"})},
      {"version", Arguments({"--version"})},
      {"none", {}},
      {"settings", Arguments({"--delay", " 5", "--zoom1=50", "--zoom2", "300", "--random-zoom",
                              "--seed", "4294967295", "a/b.jpg"})},
      {"empty-delay", Arguments({"--delay=", "folder"})},
      {"bad-seed", Arguments({"--seed", "-1", "x.jpg"})},
      {"video", Arguments({"--video", "out.mp4", "--size", "1440x1080", "--fps", "30", "--quality",
                           "18", "--music", "m.mp3", "show.psh"})},
      {"size-without-video", Arguments({"--size", "640x480", "x.jpg"})},
      {"empty-video", Arguments({"--video=", "x.jpg"})},
      {"flag-with-value", Arguments({"--random-zoom=1", "x.jpg"})},
      {"unknown", Arguments({"--bogus", "x.jpg"})},
      {"two-paths", Arguments({"a.jpg", "b.jpg"})},
      {"dash-dash", Arguments({"--", "--help"})},
      {"control-delay", Arguments({"--delay", "a\x01b", "x.jpg"})},
  };
}

std::vector<Seed> ShowFileSeeds() {
  const MotionPresets presets = ComputeMotionPresets(1440, 1080, 110, 200, 0).presets;
  const std::vector<MotionPreset> motions(presets.begin(), presets.end());
  constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();
  // All nine fields of the first preset alternate between the 32-bit minimum and maximum; the
  // second is value-initialised.
  const std::vector<MotionPreset> extremes = {
      {kLow, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh}, {}};
  const auto bytes = [](const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  // "lf-lines" ends lines with bare LF where the other hand-written shows use CR LF, and gives
  // times in both hex forms. "missing-key" and "out-of-order" stop short of a complete cell 0.
  return {
      {"generated", bytes(WrittenShow("10", motions))},
      {"extremes", bytes(WrittenShow("2147483", extremes))},
      {"lf-lines", bytes("cell[0].image=a.jpg\ncell[0].zoom=100\ncell[0].zoomEnd=200\n"
                         "cell[0].offsetX=0\ncell[0].offsetY=0\ncell[0].offsetEndX=5\n"
                         "cell[0].offsetEndY=-5\ncell[0].time=$10\ncell[0].transTime=0x20\n")},
      {"missing-key", bytes("cell[0].image=a.jpg\r\ncell[0].zoom=1\r\n")},
      {"out-of-order", bytes("cell[1].image=a.jpg\r\n")},
      {"not-key-value", bytes("hello\r\n")},
      {"empty", {}},
  };
}

std::vector<Seed> ExifSeeds() {
  std::vector<Seed> seeds;
  // Orientations 1 to 8 as the encoder writes them, taken out of the JPEG as the bare APP1
  // payload.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    seeds.push_back({"encoded-" + std::to_string(orientation),
                     App1Payload(testing::EncodeJpeg(Stripes(8, 8, 3), 90, orientation))});
  }
  seeds.push_back({"big-endian-6", ExifBlock(true, 8, {{256, 4, 1, 640}, {274, 3, 1, 6}})});
  seeds.push_back({"little-endian-3", ExifBlock(false, 8, {{274, 3, 1, 3}})});
  // Orientation stored as LONG (type 4) rather than SHORT.
  seeds.push_back({"long-not-short", ExifBlock(false, 8, {{274, 4, 1, 6}})});
  seeds.push_back({"out-of-range", ExifBlock(true, 8, {{274, 3, 1, 9}})});
  seeds.push_back({"ifd-further-on", ExifBlock(true, 40, {{274, 3, 1, 8}})});
  seeds.push_back({"offset-past-end", ExifBlock(false, 4000, {})});
  // The IFD starts at 14, its count takes two bytes and the first entry ends at 28. So keeping 30
  // bytes cuts into the second entry.
  seeds.push_back({"cut-short-ifd", ExifBlock(true, 8, {{256, 4, 1, 640}, {274, 3, 1, 5}}, 30)});
  // A payload that starts with the XMP namespace instead of "Exif".
  seeds.push_back(
      {"xmp", {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e',
               '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0}});
  return seeds;
}

std::vector<Seed> PhotoDecodeSeeds() {
  std::vector<Seed> seeds = {
      {"colour", Chosen(1, 0, testing::EncodeJpeg(Stripes(40, 30, 3)))},
      {"grey-reduced", Chosen(0, 1, testing::EncodeJpeg(Stripes(64, 48, 1)))},
      {"colour-zoomed", Chosen(2, 6, testing::EncodeJpeg(Stripes(33, 17, 3), 80))},
      {"progressive-claim", Chosen(1, 2, MakeJpeg({640, 480, JpegKind::kProgressive}))},
      {"arithmetic-claim", Chosen(3, 0, MakeJpeg({320, 240, JpegKind::kArithmetic}))},
      {"cmyk-claim", Chosen(0, 3, MakeJpeg({100, 80, JpegKind::kCmyk}))},
      {"grey-claim", Chosen(1, 4, MakeJpeg({120, 160, JpegKind::kGray}))},
      {"ycbcr", Chosen(1, 9, testing::EncodeYCbCrJpeg(Stripes(20, 20, 3)))},
      {"not-a-photo", Chosen(0, 0, std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'})},
      // A few hundred bytes declaring 65500 x 65500: the budget refuses them before decoding.
      {"progressive-bomb", Chosen(3, 0, MakeJpeg({65500, 65500, JpegKind::kProgressive}))},
      {"baseline-bomb-zoomed", Chosen(3, 7, MakeJpeg({65500, 65500}))},
      {"exif-after-xmp", Chosen(1, 0, XmpFirst(testing::EncodeJpeg(Stripes(21, 11, 3), 85, 6)))},
  };
  // Orientation n uses frame byte n % 4 and zoom byte n, and odd ones are grey. For example,
  // orientation 5 asks for 160 x 120 at zoom -3 on a one-component 21 x 11 photo.
  for (int orientation = 2; orientation <= 8; ++orientation) {
    seeds.push_back(
        {"turned-" + std::to_string(orientation),
         Chosen(static_cast<std::uint8_t>(orientation % 4), static_cast<std::uint8_t>(orientation),
                testing::EncodeJpeg(Stripes(21, 11, orientation % 2 ? 1 : 3), 85, orientation))});
  }
  std::vector<unsigned char> cut = testing::EncodeJpeg(Stripes(48, 32, 3));
  // Drops the second half of the encoded bytes.
  cut.resize(cut.size() / 2);
  seeds.push_back({"cut-short", Chosen(1, 0, cut)});
  return seeds;
}

std::vector<Seed> RenderSeeds() {
  constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();
  // Size bytes map to 2 * (1 + b % 32) and fps to 1 + b % 120. "two-slides" is 40 x 30 at 10 fps
  // in YUV. "extreme-motion" is 8 x 8 at 1 fps, drawing only the first and last frames. "longest"
  // is 64 x 64 RGB at 120 fps, with an all-ones pick taken modulo the frame count.
  return {
      {"two-slides", RenderInput(19, 14, 9, 0,
                                 {{0, 110, 200, 0, 0, 10, -10, 0, 2000, 1000},
                                  {1, 200, 110, -30, 20, 0, 0, 0, 1000, 1000}},
                                 {7, 30})},
      {"rgb-all-photos", RenderInput(7, 5, 29, 1,
                                     {{2, 100, 100, 0, 0, 0, 0, 0, 500, 0},
                                      {3, 150, 300, 50, 50, -50, -50, 1, 500, 500},
                                      {4, 120, 110, 0, 0, 0, 0, 2, 500, 500},
                                      {5, 100, 100, 0, 0, 0, 0, 0, 500, 500}},
                                     {3})},
      {"extreme-motion", RenderInput(3, 3, 0, 0,
                                     {{0, kHigh, kLow, kLow, kHigh, kHigh, kLow, kLow, 1, 1},
                                      {1, 0, 0, 0, 0, 0, 0, 0, -5, -5}},
                                     {})},
      {"longest", RenderInput(31, 31, 119, 1, {{0, -1, 1, 1, -1, 0, 0, 0, kHigh, kHigh}},
                              {0xFFFFFFFFFFFFFFFF})},
      {"no-length", RenderInput(1, 1, 0, 0, {{0, 100, 100, 0, 0, 0, 0, 0, 0, 0}}, {})},
  };
}

}  // namespace merovane::fuzzing
