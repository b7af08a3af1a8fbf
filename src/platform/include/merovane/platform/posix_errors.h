#pragma once

namespace merovane {

// The Windows system error code that names the same failure as a POSIX errno value, so
// that users see the messages they know ("File access denied", "I/O error 112").
int WindowsCodeFromErrno(int error);

}  // namespace merovane
