#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merovane/platform/photo_folder.h"
#include "merovane/show/motion_presets.h"
#include "merovane/show/show.h"

namespace merovane {

inline constexpr std::string_view kShowFileName = "my.psh";
inline constexpr std::string_view kLineEnd = "\r\n";

// The show's fixed opening lines, written verbatim.
extern const std::array<std::string_view, 46> kShowHeaderTemplate;

// Every cell's fixed properties; each line carries the placeholder prefix "cell[0].".
extern const std::array<std::string_view, 23> kCellTemplate;

// The template line that takes the Delay text, known by its position alone.
inline constexpr std::size_t kCellTimeLine = 19;

inline constexpr int kLinesPerCell = 34;

// What a cell line made from template line `index` says after its cell prefix: the text
// after the first full stop (at most 255 characters), or for the time line "time=" with
// the Delay text as typed and "000", since the Delay is in seconds and times are in ms.
std::string CellTemplateText(std::size_t index, std::string_view delayText);

// A cell's time and transition in milliseconds, read from its template lines the way a
// player reads a whole number from the show file.
ShowCell TimedCell(std::string_view delayText);

// Writes the lines of one show file, each ended with CR LF.
class ShowFileWriter {
 public:
  ShowFileWriter(OutputFile& output, std::string_view delayText);

  void WriteHeader();
  void WriteCellCount(std::int32_t count);
  void WriteCell(std::int32_t index, std::string_view imageName, const MotionPreset& preset);

  // "cell[" index "]." text, one line.
  void WriteCellLine(std::int32_t index, std::string_view text);

 private:
  void WriteLine(std::string_view text);
  // "cell[" index "].", made again only when the index changes.
  const std::string& CellPrefix(std::int32_t index);
  // Adds "cell[" index "]." text more CR LF to cell_.
  void AppendCellLine(std::int32_t index, std::string_view text, std::string_view more);
  // The cell's lines made from the template, prefixed with the cell's index.
  const std::string& FixedLinesOfCell(std::int32_t index);

  OutputFile& output_;
  std::array<std::string, kCellTemplate.size()> cellTexts_;
  std::string line_;
  std::string cell_;    // the lines of the cell being written
  std::string prefix_;  // "cell[" prefixIndex_ "]."
  std::int32_t prefixIndex_ = 0;
  std::string fixedLines_;
  std::vector<std::size_t> prefixPositions_;  // where each line of fixedLines_ starts
  std::size_t fixedLinesPrefixSize_ = 0;      // 0 until fixedLines_ is first made
};

}  // namespace merovane
