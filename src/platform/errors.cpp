#include "merovane/platform/errors.h"

namespace merovane {

std::string IoErrorText(int code) {
  switch (code) {
    case windows_code::kFileNotFound:
      return "File not found";
    case windows_code::kPathNotFound:
      return "Invalid filename";
    case windows_code::kTooManyOpenFiles:
      return "Too many open files";
    case windows_code::kAccessDenied:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(code);
  }
}

IoError::IoError(int code) : std::runtime_error(IoErrorText(code)), code_(code) {}

}  // namespace merovane
