#include "seeds.h"

#include "fuzzed_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane::fuzzing {
namespace {

using testing::FrameMarkerOffset;
using testing::JpegKind;
using testing::JpegOptions;
using testing::MakeJpeg;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> WithFrame(std::vector<unsigned char> jpeg, std::uint8_t marker,
                                    std::uint8_t precision) {
  const std::size_t frame = FrameMarkerOffset(jpeg);
  jpeg[frame + 1] = marker;
  jpeg[frame + 4] = precision;
  return jpeg;
}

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
  folder.seed = 42;
  folder.entries = std::move(entries);
  return {name, EncodeFolder(folder)};
}

}  // namespace

std::vector<Seed> TextToIntSeeds() {
  std::vector<Seed> seeds;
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
  cut.resize(FrameMarkerOffset(cut));
  seeds.push_back({"cut-before-frame", cut});
  return seeds;
}

std::vector<Seed> ShowRunSeeds() {
  const ShowSettings defaults;
  ShowSettings randomZoom = defaults;
  randomZoom.randomZoom = true;
  randomZoom.zoom1 = "-2147483648";
  randomZoom.zoom2 = "$7FFFFFFF";
  ShowSettings zeroZoom = defaults;
  zeroZoom.zoom1 = "0";
  ShowSettings brokenDelay = defaults;
  brokenDelay.delay = "1\r\n";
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

}  // namespace merovane::fuzzing
