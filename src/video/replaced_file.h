#pragma once

#include <string>

namespace merovane {

// The hidden, locked temporary a new file is written into beside the one it replaces:
// ".<name>.<16 hex digits>.tmp", as the show's own output names its temporaries. Making one
// first removes what killed runs left for the same name (unlocked temporaries), refuses a
// target that may not be replaced, and creates the new one; dropped before Commit(), it is
// removed and the target stays as it was.
class ReplacedFile {
 public:
  explicit ReplacedFile(const std::string& path);  // throws IoError
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Where the new contents go, to be opened by name by whoever writes them.
  const std::string& TemporaryPath() const { return temporaryPath_; }
  // Flushes the temporary to disk and gives it the target's name.
  void Commit();  // throws IoError

 private:
  void Release() noexcept;

  int dirFd_ = -1;
  int fd_ = -1;  // holds the lock that marks the temporary as in use
  std::string finalName_;
  std::string temporaryName_;
  std::string temporaryPath_;
};

}  // namespace merovane
