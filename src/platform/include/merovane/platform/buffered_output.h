#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "merovane/platform/photo_folder.h"

namespace merovane {

// Collects what is written and hands it to the system in pieces of kBufferSize, so a file
// of many short lines costs one system call per piece.
class BufferedOutputFile : public OutputFile {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  BufferedOutputFile() { buffer_.reserve(kBufferSize); }

  void Write(std::string_view bytes) final;

 protected:
  // Passes what is buffered on; called by Commit() before the file is made durable.
  void Flush();

  // Writes all of `data` or throws IoError.
  virtual void WriteAll(const char* data, std::size_t size) = 0;

 private:
  std::string buffer_;
};

}  // namespace merovane
