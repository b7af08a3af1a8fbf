#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The properties each fuzz target checks. A broken property throws CheckFailure; the fuzz
// targets turn that into a crash, and the regression suite into a failed test.
namespace merovane::fuzzing {

class CheckFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// TextToInt agrees with ModelTextToInt, and IntToText's text reads back to its value.
void CheckTextToInt(const std::uint8_t* data, std::size_t size);

// Any bytes as a photo: a size matching the frame header, or "JPEG error #N"; every byte
// is read at most once, and a failed photo does not spoil the reader for the next one.
void CheckJpegHeader(const std::uint8_t* data, std::size_t size);

// A whole run over a folder described by the bytes (see fuzzed_folder.h): a complete,
// well-formed my.psh naming every photo, or one of the run's errors with the old my.psh
// byte for byte as it was and nothing else left in the folder.
void CheckShowRun(const std::uint8_t* data, std::size_t size);

// Arguments split at NUL bytes, run through the command line with a file system whose every
// folder fails to open and a video hand-off that only notes it was called: an exit code of
// 0, 1 or 2, each with the output its kind gives (see command_line_check.cpp).
void CheckCommandLine(const std::uint8_t* data, std::size_t size);

// Any bytes as a show file: a show whose every value is what its file says, and which reads
// back the same once written out again, or an error naming a line the file has; a show read
// gives a timeline whose moments are all in range.
void CheckShowFile(const std::uint8_t* data, std::size_t size);

// Any bytes as an APP1 payload: none where it is not Exif, else an orientation of 1 to 8, the
// one its first IFD's entry 274 gives where that entry is a SHORT of 1 to 8 lying wholly
// inside the payload.
void CheckExif(const std::uint8_t* data, std::size_t size);

// Two bytes choosing the frame and the zoom, then any bytes as a photo, decoded within a
// budget that the fuzzer's memory limits stand clear of: turned as its first Exif segment
// says, no larger than the photo and with its planes' sizes agreeing, or an error naming the
// photo and its slide.
void CheckPhotoDecode(const std::uint8_t* data, std::size_t size);

// A show of up to four slides with any motion values and times, over a few small photos
// (some missing or damaged), drawn at a small size in either layout (see render_check.cpp):
// whole frames of the size asked for, or an error naming a photo and its slide.
void CheckRender(const std::uint8_t* data, std::size_t size);

// Exif's rules for the orientation, written out a second way: 1 to 8, from an APP1 payload
// that begins "Exif\0\0".
int ModelExifOrientation(const std::uint8_t* data, std::size_t size);

// TextToInt's rules, written out a second way: leading zeros are dropped, then at most 9
// significant decimal digits are taken, and a 10th only when the first 9 do not exceed
// 214748364; hexadecimal takes at most 8 significant digits.
std::int32_t ModelTextToInt(std::string_view text);

}  // namespace merovane::fuzzing
