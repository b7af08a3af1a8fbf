#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovane/show/motion_presets.h"

namespace merovane {

// One slide as a player reads it from the show file.
struct ShowCell {
  std::string image;  // the photo's name, relative to the show's folder
  MotionPreset motion;
  std::int32_t timeMs = 0;        // how long the slide stands alone, after its transition in
  std::int32_t transitionMs = 0;  // how long it takes to fade in over the slide before it

  friend bool operator==(const ShowCell&, const ShowCell&) = default;
};

// A whole show: its slides and the folder their photos' names are relative to.
struct Show {
  std::string folder;
  std::vector<ShowCell> cells;
};

}  // namespace merovane
