#include "replaced_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "merovane/platform/errors.h"
#include "merovane/platform/posix_errors.h"

namespace merovane {
namespace {

constexpr std::size_t kHexDigits = 16;
constexpr std::string_view kSuffix = ".tmp";

[[noreturn]] void ThrowIoError(int error) {
  throw IoError(WindowsCodeFromErrno(error));
}

std::string Prefix(const std::string& finalName) {
  return "." + finalName + ".";
}

bool IsTemporaryOf(std::string_view name, const std::string& finalName) {
  const std::string prefix = Prefix(finalName);
  if (name.size() != prefix.size() + kHexDigits + kSuffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
  for (const char c : name.substr(prefix.size(), kHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// An unlocked temporary belongs to no run any more; it is removed while locked, so a run
// that has just created one and waits for its lock finds the name gone and makes another.
void RemoveAbandoned(int dirFd, const std::string& finalName) {
  const int listingFd = ::dup(dirFd);
  if (listingFd < 0) return;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listingFd));
  if (!listing) {
    ::close(listingFd);
    return;
  }
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (IsTemporaryOf(entry->d_name, finalName)) abandoned.emplace_back(entry->d_name);
  }
  for (const std::string& name : abandoned) {
    const int fd =
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dirFd, name.c_str(), 0);
    ::close(fd);
  }
}

std::string NewName(const std::string& finalName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device entropy;
  std::string name = Prefix(finalName);
  for (std::size_t i = 0; i < kHexDigits; ++i) name += kHex[entropy() % 16];
  return name + std::string(kSuffix);
}

}  // namespace

ReplacedFile::ReplacedFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  finalName_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folderPrefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  if (finalName_.empty()) ThrowIoError(EISDIR);

  dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) ThrowIoError(errno);
  try {
    struct stat existing {};
    if (::fstatat(dirFd_, finalName_.c_str(), &existing, 0) == 0) {
      // A file the user made read-only stays as it is, even for root, who could write it.
      if (S_ISDIR(existing.st_mode)) ThrowIoError(EISDIR);
      if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) ThrowIoError(EACCES);
      if (::faccessat(dirFd_, finalName_.c_str(), W_OK, AT_EACCESS) != 0) ThrowIoError(errno);
    } else if (errno != ENOENT) {
      ThrowIoError(errno);
    }
    RemoveAbandoned(dirFd_, finalName_);

    for (int attempt = 0;; ++attempt) {
      std::string name = NewName(finalName_);
      const int fd = ::openat(dirFd_, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST && attempt < 8) continue;
        ThrowIoError(errno);
      }
      fd_ = fd;
      temporaryName_ = std::move(name);
      if (::flock(fd_, LOCK_EX) != 0) ThrowIoError(errno);
      // Another run may have taken it for abandoned between its creation and the lock.
      struct stat named {};
      if (::fstatat(dirFd_, temporaryName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) break;
      if (errno != ENOENT || attempt >= 8) ThrowIoError(errno == ENOENT ? EBUSY : errno);
      ::close(fd_);
      fd_ = -1;
      temporaryName_.clear();
    }
    temporaryPath_ = folderPrefix + temporaryName_;
  } catch (...) {
    Release();
    throw;
  }
}

ReplacedFile::~ReplacedFile() {
  Release();
}

void ReplacedFile::Release() noexcept {
  if (!temporaryName_.empty()) ::unlinkat(dirFd_, temporaryName_.c_str(), 0);
  temporaryName_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
}

void ReplacedFile::Commit() {
  // On disk before it takes the name, so a crash leaves the old file or the whole new one.
  if (::fsync(fd_) != 0) ThrowIoError(errno);
  // Renamed while still locked: once unlocked, another run would take it for abandoned.
  if (::renameat(dirFd_, temporaryName_.c_str(), dirFd_, finalName_.c_str()) != 0)
    ThrowIoError(errno);
  temporaryName_.clear();
  ::fsync(dirFd_);  // the new name itself, where the file system keeps it apart
}

}  // namespace merovane
