#include "merovane/platform/replaced_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix_files.h"

namespace merovane {

struct ReplacedFile::State {
  posix::UniqueFd dir;
  std::string finalName;
  std::string temporaryPath;
  posix::LockedTemporary temporary;  // last, so it goes before the folder it lies in

  State(posix::UniqueFd folder, std::string name)
      : dir(std::move(folder)), finalName(std::move(name)), temporary(dir.get()) {}
};

ReplacedFile::ReplacedFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string finalName = slash == std::string::npos ? path : path.substr(slash + 1);
  if (finalName.empty()) posix::ThrowIoError(EISDIR);
  posix::UniqueFd dir(posix::OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY));
  if (!dir) posix::ThrowIoError(errno);

  state_ = std::make_unique<State>(std::move(dir), std::move(finalName));
  State& s = *state_;
  struct stat existing {};
  posix::CheckReplaceable(s.dir.get(), s.finalName, existing);
  posix::RemoveAbandonedTemporaries(s.dir.get(), s.finalName);
  s.temporary.Create(s.finalName);
  s.temporaryPath =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + s.temporary.name();
}

ReplacedFile::~ReplacedFile() = default;

const std::string& ReplacedFile::TemporaryPath() const {
  return state_->temporaryPath;
}

void ReplacedFile::Commit() {
  State& s = *state_;
  // On disk before it takes the name, so a crash leaves the old file or the whole new one.
  if (::fsync(s.temporary.fd()) != 0) posix::ThrowIoError(errno);
  s.temporary.Rename(s.finalName);
  ::fsync(s.dir.get());  // the new name itself, where the file system keeps it apart
}

std::string Utf8FileName(const std::string& path) {
  return path;
}

}  // namespace merovane
