#include "merovane/platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix_files.h"

namespace merovane {

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile opened;
  // Looked at before it is opened, since opening a device can already do something; opened
  // without waiting, since the name may have become a FIFO in between; and looked at again.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return opened;
  if (!S_ISREG(named.st_mode)) {
    opened.notRegular = true;
    return opened;
  }
  posix::UniqueFd fd(posix::OpenAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) return opened;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return opened;
  if (!S_ISREG(status.st_mode)) {
    opened.notRegular = true;
    return opened;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return opened;
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) return opened;
  fd.Release();
  opened.file.reset(file);
  opened.size = static_cast<std::uint64_t>(status.st_size);
  return opened;
}

}  // namespace merovane
