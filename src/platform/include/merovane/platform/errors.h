#pragma once

#include <stdexcept>
#include <string>

namespace merovane {

// A failed create, write or close of an output file. The code is a Windows system error
// code, whatever the host: the messages users know are worded after those codes.
class IoError : public std::runtime_error {
 public:
  explicit IoError(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// "File not found" for 2, "I/O error 112" for a code without a text of its own.
std::string IoErrorText(int code);

// A photo that cannot be opened or whose header is not readable JPEG.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The chosen photo's folder cannot be opened; nothing is written then.
class FolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace windows_code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kWriteFault = 29;
inline constexpr int kGeneralFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kDiskFull = 112;
inline constexpr int kFilenameTooLong = 206;
}  // namespace windows_code

}  // namespace merovane
