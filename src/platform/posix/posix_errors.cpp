#include "merovane/platform/posix_errors.h"

#include <cerrno>

#include "merovane/platform/errors.h"

namespace merovane {

int WindowsCodeFromErrno(int error) {
  using namespace windows_code;
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAccessDenied;
    case EBUSY:
    case ETXTBSY:
      return kSharingViolation;
    case ENOSPC:
#ifdef EDQUOT  // none in the Windows C runtime, whose errno values FFmpeg passes on there
    case EDQUOT:
#endif
      return kDiskFull;
    case EFBIG:
      return 223;  // ERROR_FILE_TOO_LARGE
    case ENAMETOOLONG:
      return kFilenameTooLong;
    case EINVAL:
      return kInvalidParameter;
    case EIO:
      return kWriteFault;
    default:
      return kGeneralFailure;
  }
}

}  // namespace merovane
