#include "merovane/platform/replaced_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "merovane/platform/exit_cleanup.h"
#include "posix_files.h"

namespace merovane {

namespace {

// The temporary's place in an ExitCleanup, given up before its folder is closed.
struct CleanupEntry {
  ExitCleanup* cleanup = nullptr;
  int slot = -1;
  ~CleanupEntry() { Forget(); }
  void Forget() {
    if (cleanup != nullptr) cleanup->Forget(slot);
    slot = -1;
  }
};

}  // namespace

struct ReplacedFile::State {
  posix::UniqueFd dir;
  std::string finalName;
  std::string temporaryPath;
  CleanupEntry cleanupEntry;
  posix::LockedTemporary temporary;  // last, so it goes before the folder it lies in

  State(posix::UniqueFd folder, std::string name, ExitCleanup* cleanup)
      : dir(std::move(folder)),
        finalName(std::move(name)),
        cleanupEntry{cleanup},
        temporary(dir.get()) {}
};

ReplacedFile::ReplacedFile(const std::string& path, ExitCleanup* cleanup) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string finalName = slash == std::string::npos ? path : path.substr(slash + 1);
  if (finalName.empty()) posix::ThrowIoError(EISDIR);
  posix::UniqueFd dir(posix::OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY));
  if (!dir) posix::ThrowIoError(errno);

  state_ = std::make_unique<State>(std::move(dir), std::move(finalName), cleanup);
  State& s = *state_;
  struct stat existing {};
  posix::CheckReplaceable(s.dir.get(), s.finalName, existing);
  // A killed render of another name leaves a file as large as a video: it goes too.
  posix::RemoveEveryAbandonedTemporary(s.dir.get());
  s.temporary.Create(s.finalName);
  if (cleanup != nullptr) s.cleanupEntry.slot = cleanup->Add(s.dir.get(), s.temporary.name());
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
  s.cleanupEntry.Forget();
  ::fsync(s.dir.get());  // the new name itself, where the file system keeps it apart
}

std::string Utf8FileName(const std::string& path) {
  return path;
}

}  // namespace merovane
