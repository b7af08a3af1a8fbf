#pragma once

#include <memory>
#include <string>

namespace merovane {

// The hidden, locked temporary a new file is written into beside the one it replaces, by
// whoever writes it by name (the video's muxer): the show's own output's temporaries and
// rules. Making one refuses a target that may not be replaced, removes what killed runs
// left in the folder (the temporaries no running writer holds, whatever name they were to
// take) and creates the new one; dropped before Commit(), it is removed and the target
// stays as it was. POSIX builds only, which alone write videos.
class ExitCleanup;

class ReplacedFile {
 public:
  // `cleanup`, where given, holds the temporary for as long as it has not taken its name.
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

}  // namespace merovane
