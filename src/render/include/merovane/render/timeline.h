#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "merovane/show/show.h"

namespace merovane {

// A slide on screen at one moment.
struct VisibleSlide {
  std::size_t slide = 0;  // index into the show's cells
  double opacity = 1;     // drawn over what lies below it with this weight, 0 to 1
  double progress = 0;    // how far along its motion, 0 at its start and 1 at its end
  bool operator==(const VisibleSlide&) const = default;
};

// When each slide shows: slide i fades in over slide i-1 (over black for the first) during
// its transition, then stands alone for its time; the last fades out to black over its own
// transition. Times below 0 count as 0.
class Timeline {
 public:
  // Throws RenderError for a show without a cell.
  explicit Timeline(const std::vector<ShowCell>& cells);

  std::int64_t LengthMs() const;
  // ceil(length x fps): frame k shows the moment k / fps.
  std::int64_t FrameCount(int fps) const;
  // Where slide i's transition in begins.
  std::int64_t SlideStartMs(std::size_t slide) const;
  std::size_t SlideCount() const;
  // The slide a viewer would call current at `ms`: the last whose transition in has begun.
  std::size_t SlideAt(double ms) const;
  // Bottom first; empty where only black shows (at the very end).
  std::vector<VisibleSlide> At(double ms) const;
  // Where slide i's motion ends: the end of the next slide's transition in, or of the video.
  std::int64_t SlideEndMs(std::size_t slide) const;

 private:
  std::vector<std::int64_t> starts_;       // s_i
  std::vector<std::int64_t> transitions_;  // R_i, never below 0
  std::int64_t total_ = 0;                 // the sum of R_i + T_i: where the fade to black begins
};

}  // namespace merovane
