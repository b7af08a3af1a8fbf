/*
 * Treats each fuzz input as the text of a show file and checks what the reader makes of it. A
 * rejected file must give an error that names a real line of the input and holds no control byte.
 * An accepted one must agree, cell by cell, with a second and simpler reading of its "cell["
 * lines, must read back to the same cells once written out again, and must give a timeline whose
 * slides, opacities and progress stay in range. Any disagreement throws CheckFailure.
 */
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "checks.h"
#include "merovane/render/timeline.h"
#include "merovane/show/show_file_reader.h"
#include "merovane/text/text.h"

namespace merovane::fuzzing {
namespace {

// The name passed to the reader, which a rejection's message must then quote.
constexpr std::string_view kName = "fuzzed.psh";

void Expect(bool condition, const std::string& what) {
  if (!condition) throw CheckFailure(what);
}

// Splits on '\n' and drops one '\r' before it, so CRLF and LF files count alike. A final newline
// adds no empty line and empty text gives none, so "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Bytes a terminal takes for something else than a character.
bool HoldsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The last value the file gives each cell's key, read a second way: a cell's line is
// "cell[" digits "]." key "=" value.
std::map<std::pair<std::uint64_t, std::string>, std::string> CellValues(
    const std::vector<std::string_view>& lines) {
  std::map<std::pair<std::uint64_t, std::string>, std::string> values;
  for (const std::string_view line : lines) {
    if (!line.starts_with("cell[")) continue;
    // The first "]." ends the index and the first '=' ends the key. A line missing either, or with
    // its '=' before "].", is skipped.
    const std::size_t close = line.find("].");
    const std::size_t equals = line.find('=');
    if (close == std::string_view::npos || equals == std::string_view::npos || close > equals)
      continue;
    // Five is the length of "cell[", so "cell[007].zoom=120" gives digits "007" (trimmed below to
    // "7"), key "zoom" and value "120".
    std::string_view digits = line.substr(5, close - 5);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 10) continue;  // above any index a show may hold
    const std::uint64_t index = std::stoull(std::string(digits));
    values[{index, std::string(line.substr(close + 2, equals - close - 2))}] =
        std::string(line.substr(equals + 1));
  }
  return values;
}

// Writes the parsed show back as CRLF text in the reader's own form, with cell indexes by
// position. It also writes fields that CheckValues does not compare, so the round trip covers them
// too.
std::string Written(const Show& show) {
  std::string text = "Photodex(R) ProShow(TM) Show File Version=0\r\n";
  const auto line = [&](std::size_t cell, const char* key, const std::string& value) {
    text += "cell[" + std::to_string(cell) + "]." + key + "=" + value + "\r\n";
  };
  for (std::size_t i = 0; i < show.cells.size(); ++i) {
    const ShowCell& cell = show.cells[i];
    const MotionPreset& m = cell.motion;
    line(i, "image", cell.image);
    line(i, "sizeMode", IntToText(m.sizeMode));
    line(i, "zoom", IntToText(m.zoom));
    line(i, "zoomEnd", IntToText(m.zoomEnd));
    line(i, "zoomAccelType", IntToText(m.zoomAccelType));
    line(i, "panAccelType", IntToText(m.panAccelType));
    line(i, "offsetX", IntToText(m.offsetX));
    line(i, "offsetY", IntToText(m.offsetY));
    line(i, "offsetEndX", IntToText(m.offsetEndX));
    line(i, "offsetEndY", IntToText(m.offsetEndY));
    line(i, "time", IntToText(cell.timeMs));
    line(i, "transTime", IntToText(cell.transitionMs));
  }
  return text;
}

// Each cell must have every key for its index, its image exactly as written and free of control
// bytes, and each checked number equal to what TextToInt makes of the same text. A key missing for
// a cell is itself a failure.
void CheckValues(const Show& show, const std::vector<std::string_view>& lines) {
  const auto values = CellValues(lines);
  for (std::size_t i = 0; i < show.cells.size(); ++i) {
    const ShowCell& cell = show.cells[i];
    const auto value = [&](const char* key) -> std::string {
      const auto found = values.find({i, key});
      if (found == values.end()) throw CheckFailure("cell " + std::to_string(i) + " has no " + key);
      return found->second;
    };
    const auto number = [&](const char* key, std::int32_t read) {
      Expect(read == TextToInt(value(key)), "cell " + std::to_string(i) + "'s " + key +
                                                " read as " + std::to_string(read) + " from \"" +
                                                value(key) + "\"");
    };
    Expect(cell.image == value("image"), "cell " + std::to_string(i) + "'s image is wrong");
    Expect(!HoldsControlByte(cell.image),
           "cell " + std::to_string(i) + " names a photo with a control byte");
    number("zoom", cell.motion.zoom);
    number("zoomEnd", cell.motion.zoomEnd);
    number("offsetX", cell.motion.offsetX);
    number("offsetY", cell.motion.offsetY);
    number("offsetEndX", cell.motion.offsetEndX);
    number("offsetEndY", cell.motion.offsetEndY);
    number("time", cell.timeMs);
    number("transTime", cell.transitionMs);
  }
  // The reverse direction catches a reader that lost cells: a file naming cell[5] that reads as
  // three cells fails here.
  for (const auto& [key, unused] : values)
    Expect(key.first < show.cells.size(),
           "cell " + std::to_string(key.first) + " is in the file but not in the show");
}

// Needs at least one cell, as SlideAt must return an index below the cell count; CheckShowFile
// calls it only then.
void CheckTimeline(const std::vector<ShowCell>& cells) {
  const Timeline timeline(cells);
  const std::int64_t length = timeline.LengthMs();
  Expect(length >= 0, "a length below 0");
  Expect(timeline.FrameCount(1) >= 0 && timeline.FrameCount(120) >= timeline.FrameCount(1),
         "frame counts out of order");
  // Probes just before the start, at the start, at two points between, at the last millisecond and
  // at the end.
  for (const double ms :
       {-1.0, 0.0, length / 3.0, length / 2.0, length - 1.0, static_cast<double>(length)}) {
    Expect(timeline.SlideAt(ms) < cells.size(), "SlideAt past the last slide");
    for (const VisibleSlide& slide : timeline.At(ms)) {
      const std::string at = " at " + std::to_string(ms) + " ms of " + std::to_string(length);
      Expect(slide.slide < cells.size(), "a visible slide past the last one" + at);
      Expect(slide.opacity >= 0 && slide.opacity <= 1, "slide " + std::to_string(slide.slide) +
                                                           "'s opacity " +
                                                           std::to_string(slide.opacity) + at);
      Expect(slide.progress >= 0 && slide.progress <= 1, "slide " + std::to_string(slide.slide) +
                                                             "'s progress " +
                                                             std::to_string(slide.progress) + at);
    }
  }
}

}  // namespace

void CheckShowFile(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = Lines(text);
  Show show;
  try {
    show = ParseShowFile(text, std::string(kName), "folder");
  } catch (const ShowFileError& error) {
    const std::string message = error.what();
    std::size_t number = 0;
    // Accepts only a message of the form "Line N of fuzzed.psh ...", with sscanf pulling out N.
    const bool named = message.starts_with("Line ") &&
                       std::sscanf(message.c_str(), "Line %zu of", &number) == 1 &&
                       message.find(" of " + std::string(kName) + " ") != std::string::npos;
    Expect(named && number >= 1 && number <= lines.size(),
           "\"" + message + "\" names no line of the " + std::to_string(lines.size()));
    Expect(!HoldsControlByte(message), "an error with a control byte: " + message);
    return;
  }
  Expect(show.folder == "folder", "the show's folder is " + show.folder);
  CheckValues(show, lines);
  const std::string again = Written(show);
  // A field lost or altered either by the reader or by Written makes the cells differ here.
  Expect(ParseShowFile(again, std::string(kName), "folder").cells == show.cells,
         "the show written out reads back otherwise");
  if (!show.cells.empty()) CheckTimeline(show.cells);
}

}  // namespace merovane::fuzzing
