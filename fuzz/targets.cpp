/*
 * Holds the one table of fuzz targets, each name with its check and its seed maker. Lookup by name
 * is a linear search that throws std::invalid_argument when no name matches.
 */
#include "targets.h"

#include <stdexcept>
#include <string>

#include "checks.h"

namespace merovane::fuzzing {

std::span<const FuzzTarget> FuzzTargets() {
  // Static, so the returned span stays valid for the whole run.
  static constexpr FuzzTarget kTargets[] = {
      {"text_to_int", CheckTextToInt, TextToIntSeeds},
      {"jpeg_header", CheckJpegHeader, JpegHeaderSeeds},
      {"show_run", CheckShowRun, ShowRunSeeds},
      {"command_line", CheckCommandLine, CommandLineSeeds},
      {"show_file", CheckShowFile, ShowFileSeeds},
      {"exif", CheckExif, ExifSeeds},
      {"photo_decode", CheckPhotoDecode, PhotoDecodeSeeds},
      {"render", CheckRender, RenderSeeds},
  };
  return kTargets;
}

const FuzzTarget& FuzzTargetNamed(std::string_view name) {
  for (const FuzzTarget& target : FuzzTargets()) {
    if (target.name == name) return target;
  }
  throw std::invalid_argument("no fuzz target " + std::string(name));
}

}  // namespace merovane::fuzzing
