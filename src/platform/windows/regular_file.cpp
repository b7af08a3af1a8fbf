#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include "merovane/platform/regular_file.h"

namespace merovane {

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile opened;
  // Names in the ANSI code page, as the show file holds them. A device name such as CON or
  // a pipe opens without waiting; what it is shows in its handle's type.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    opened.notRegular =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return opened;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file.get())));
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileSizeEx(handle, &size)) {
    opened.notRegular = true;
    return opened;
  }
  opened.file = std::move(file);
  opened.size = static_cast<std::uint64_t>(size.QuadPart);
  return opened;
}

}  // namespace merovane
