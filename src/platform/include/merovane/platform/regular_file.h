#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace merovane {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file opened for reading by name, refused unless it is a regular file.
struct OpenedFile {
  std::unique_ptr<std::FILE, FileCloser> file;  // null when refused or not opened
  bool notRegular = false;  // it exists but is a FIFO, a device, a folder or the like
  std::uint64_t size = 0;   // its size when opened
};

// Opens `path` for binary reading. A FIFO or a device is refused at once, never waited on
// nor read: naming one as a photo or a show must not hang the run.
OpenedFile OpenRegularFile(const std::string& path);

}  // namespace merovane
