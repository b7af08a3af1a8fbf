#pragma once

#include <cstddef>

namespace merovane::testing {

// What libjpeg itself makes of a whole file held in memory, read up to the first scan.
struct LibjpegReading {
  int code = 0;  // libjpeg's message number, 0 when it read the header
  int width = 0;
  int height = 0;
  int precision = 0;
  int marker = 0;  // the marker libjpeg stopped at
};

LibjpegReading ReadWithLibjpeg(const unsigned char* data, std::size_t size);

}  // namespace merovane::testing
