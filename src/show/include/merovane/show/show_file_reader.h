#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "merovane/show/show.h"

namespace merovane {

// A show file that cannot be read as a show; the text names the file and the line.
class ShowFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a show from the text of a show file: `key=value` lines ended by CR LF or LF. Lines
// outside the cells and keys a slide is not drawn from are passed over; each cell needs its
// image, zoom, zoomEnd, offsetX, offsetY, offsetEndX, offsetEndY, time and transTime, and
// the cells come in order from 0, their indexes at most 2147483647. A photo's name holds no
// control character (below 32, or 127). Numbers are read as a player reads them (TextToInt).
// `name` is what errors call the file; `folder` becomes the show's folder.
Show ParseShowFile(std::string_view text, const std::string& name, const std::string& folder);

// The largest show file read: 128 MB, some hundred thousand slides as this program writes
// them. The whole text is held while it is read.
inline constexpr std::uint64_t kLargestShowFile = std::uint64_t{128} * 1024 * 1024;

// Reads the show file at `path`; its photos' names are relative to the file's folder, or
// absolute, and may lead out of it (a show moved from where it was made holds such names).
// Only a regular file is read, never a FIFO or a device, and none above kLargestShowFile.
// Throws ShowFileError.
Show ReadShowFile(const std::string& path);

// True for a name ending in ".psh" in any case.
bool IsShowFileName(std::string_view path);

}  // namespace merovane
