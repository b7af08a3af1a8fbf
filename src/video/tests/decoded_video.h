#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "merovane/render/frame.h"

namespace merovane::testing {

// On Linux the videos are read back by ffprobe and ffmpeg; under Wine, where those cannot
// be started, by the same FFmpeg libraries the encoder links, which give the same values.

#ifndef _WIN32
// What a shell command printed on standard output; fails the test when it fails.
std::string CommandOutput(const std::string& command);

// Quoted for the shell.
std::string Quoted(const std::string& text);
#endif

// ffprobe's key=value description of one stream ("v:0", "a:0") of `path`, frames counted.
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream);

// The decoded luma planes of every frame, as FFmpeg decodes them.
std::vector<std::vector<std::uint8_t>> DecodedLuma(const std::string& path, int width, int height);

// The decoded sound as mono 48 kHz samples.
std::vector<float> DecodedSound(const std::string& path);

// A 440 Hz tone at 44.1 kHz mono, at an eighth of full scale, `seconds` long, in the format
// the name's extension asks for (Linux), or as WAV (Windows, which has no other encoder).
void WriteTone(const std::string& path, double seconds);

// The cores this process may run on, by which x264 counts its threads.
int UsableCores();

// A grey 4:2:0 frame with a soft round marker centred at (x, y), drawn exactly at sub-pixel
// positions: luma 40 outside, up to 220 at its centre.
Frame MarkerFrame(int width, int height, double x, double y);

// The centre of brightness above `background` of a luma plane (pixel centres at +0.5).
void LumaCentroid(const std::vector<std::uint8_t>& luma, int width, double& x, double& y,
                  int background = 40);

}  // namespace merovane::testing
