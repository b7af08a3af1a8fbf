#pragma once

#include <memory>
#include <string>

namespace merovane {

// The hidden, locked temporary a new file is written into beside the one it replaces, by
// whoever writes it by name (the video's muxer): the show's own output's temporaries and
// rules. Making one refuses a target that may not be replaced, removes what killed runs
// left in the folder (the temporaries no running writer holds, whatever name they were to
// take) and creates the new one; dropped before Commit(), it is removed and the target
// stays as it was. Paths are in the system's narrow form (the ANSI code page on Windows);
// TemporaryPath() is UTF-8, as FFmpeg opens files.
class ExitCleanup;

class ReplacedFile {
 public:
  // `cleanup`, where given, holds the temporary for as long as it has not taken its name
  // (POSIX; a Windows process is not ended without unwinding, and ignores it).
  explicit ReplacedFile(const std::string& path,
                        ExitCleanup* cleanup = nullptr);  // throws IoError
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Where the new contents go, to be opened by name by whoever writes them.
  const std::string& TemporaryPath() const;
  // Flushes the temporary to disk and gives it the target's name.
  void Commit();  // throws IoError

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `path` in the system's narrow form as UTF-8, the form FFmpeg opens files by: on Windows the
// ANSI code page's text converted, elsewhere the same bytes.
std::string Utf8FileName(const std::string& path);

}  // namespace merovane
