#include "merovane/show/show_file_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "merovane/platform/regular_file.h"
#include "merovane/show/generator.h"
#include "merovane/text/text.h"

namespace merovane {
namespace {

// The keys a slide is drawn from, each of which every cell must have.
enum Key : std::size_t {
  kImage,
  kZoom,
  kZoomEnd,
  kOffsetX,
  kOffsetY,
  kOffsetEndX,
  kOffsetEndY,
  kTime,
  kTransTime,
  kKeyCount
};

constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "image",      "zoom",       "zoomEnd", "offsetX",  "offsetY",
    "offsetEndX", "offsetEndY", "time",    "transTime"};

std::optional<std::size_t> RequiredKey(std::string_view key) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    if (kKeyNames[i] == key) return i;
  }
  return std::nullopt;
}

// The largest cell index a player reads: its whole numbers are 32-bit.
constexpr std::uint64_t kLargestCellIndex = 2147483647;

enum class CellKey { kNone, kCell, kIndexTooLarge };

// "cell[12].zoom" gives 12 and "zoom"; anything else is no cell's line.
CellKey SplitCellKey(std::string_view key, std::uint64_t& index, std::string_view& property) {
  constexpr std::string_view prefix = "cell[";
  if (!key.starts_with(prefix)) return CellKey::kNone;
  std::size_t at = prefix.size();
  std::uint64_t value = 0;
  bool tooLarge = false;
  const std::size_t digitsFrom = at;
  while (at < key.size() && key[at] >= '0' && key[at] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(key[at] - '0');
    if (value > kLargestCellIndex) {
      tooLarge = true;
      value = 0;  // the digits are still read to the end, never to overflow
    }
    ++at;
  }
  if (at == digitsFrom || key.substr(at, 2) != "].") return CellKey::kNone;
  if (tooLarge) return CellKey::kIndexTooLarge;
  index = value;
  property = key.substr(at + 2);
  return CellKey::kCell;
}

// Bytes a terminal or a file name takes for something else than a character: C0 and DEL.
bool HoldsControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

class Reader {
 public:
  Reader(const std::string& name, const std::string& folder) : name_(name) {
    show_.folder = folder;
  }

  void Line(std::size_t number, std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) Fail(number, "is not a key=value line");
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    std::uint64_t index = 0;
    std::string_view property;
    const CellKey cellKey = SplitCellKey(key, index, property);
    if (cellKey == CellKey::kNone) return;  // the show's own settings
    if (cellKey == CellKey::kIndexTooLarge)
      Fail(number, "holds a cell index above " + std::to_string(kLargestCellIndex));
    const std::size_t started = show_.cells.size();
    if (index == started) {
      EndCell();
      show_.cells.emplace_back();
      seen_ = {};
      cellLine_ = number;
    } else if (started == 0 || index != started - 1) {
      Fail(number,
           "holds cell " + std::to_string(index) +
               (started == 0 ? " before cell 0" : " after cell " + std::to_string(started - 1)));
    }
    Property(number, property, value);
  }

  Show Finish() {
    EndCell();
    return std::move(show_);
  }

 private:
  [[noreturn]] void Fail(std::size_t number, const std::string& what) const {
    throw ShowFileError("Line " + std::to_string(number) + " of " + name_ + " " + what);
  }

  void Property(std::size_t line, std::string_view property, std::string_view value) {
    ShowCell& cell = show_.cells.back();
    MotionPreset& motion = cell.motion;
    if (property == "sizeMode") motion.sizeMode = TextToInt(value);
    if (property == "zoomAccelType") motion.zoomAccelType = TextToInt(value);
    if (property == "panAccelType") motion.panAccelType = TextToInt(value);
    const std::optional<std::size_t> key = RequiredKey(property);
    if (!key) return;
    seen_[*key] = true;
    const std::int32_t number = TextToInt(value);
    switch (*key) {
      case kImage:
        // No file is named so, and echoed in a message it would act on the terminal.
        if (HoldsControlByte(value)) Fail(line, "names a photo with a control character");
        cell.image = std::string(value);
        break;
      case kZoom:
        motion.zoom = number;
        break;
      case kZoomEnd:
        motion.zoomEnd = number;
        break;
      case kOffsetX:
        motion.offsetX = number;
        break;
      case kOffsetY:
        motion.offsetY = number;
        break;
      case kOffsetEndX:
        motion.offsetEndX = number;
        break;
      case kOffsetEndY:
        motion.offsetEndY = number;
        break;
      case kTime:
        cell.timeMs = number;
        break;
      case kTransTime:
        cell.transitionMs = number;
        break;
      default:
        break;
    }
  }

  // A cell is whole once the next one starts or the file ends.
  void EndCell() const {
    if (show_.cells.empty()) return;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      if (!seen_[i]) {
        Fail(cellLine_, "starts cell " + std::to_string(show_.cells.size() - 1) +
                            ", which has no " + std::string(kKeyNames[i]));
      }
    }
  }

  const std::string& name_;
  Show show_;
  std::array<bool, kKeyCount> seen_{};
  std::size_t cellLine_ = 0;
};

}  // namespace

Show ParseShowFile(std::string_view text, const std::string& name, const std::string& folder) {
  Reader reader(name, folder);
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    reader.Line(number, line);
  }
  return reader.Finish();
}

Show ReadShowFile(const std::string& path) {
  const OpenedFile opened = OpenRegularFile(path);
  if (!opened.file) {
    throw ShowFileError("Cannot open file " + path +
                        (opened.notRegular ? ": it is not a regular file" : ""));
  }
  const auto tooLarge = [&] {
    return ShowFileError("File " + path + " is larger than a show file may be (" +
                         std::to_string(kLargestShowFile / (1024 * 1024)) + " MB)");
  };
  if (opened.size > kLargestShowFile) throw tooLarge();
  // Read to its end, which need not be where its size said: the file may grow meanwhile.
  std::string text(static_cast<std::size_t>(opened.size) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    length += std::fread(text.data() + length, 1, text.size() - length, opened.file.get());
    if (length < text.size()) break;
    if (text.size() > kLargestShowFile) throw tooLarge();
    text.resize(std::min<std::size_t>(text.size() * 2, kLargestShowFile + 1));
  }
  if (std::ferror(opened.file.get())) throw ShowFileError("Cannot read file " + path);
  text.resize(length);
  return ParseShowFile(text, path, FolderOfPath(path));
}

bool IsShowFileName(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view end = path.substr(path.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return end[0] == '.' && lower(end[1]) == 'p' && lower(end[2]) == 's' && lower(end[3]) == 'h';
}

}  // namespace merovane
