#include "posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <vector>

#include "merovane/platform/errors.h"
#include "merovane/platform/posix_errors.h"

namespace merovane::posix {
namespace {

// Hidden, and unlike anything a user would name a file: ".my.psh.<16 hex digits>.tmp".
constexpr std::size_t kTemporaryHexDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string TemporaryPrefix(const std::string& finalName) {
  return "." + finalName + ".";
}

std::string NewTemporaryName(const std::string& finalName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device entropy;
  std::string name = TemporaryPrefix(finalName);
  for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) name += kHex[entropy() % 16];
  return name + std::string(kTemporarySuffix);
}

// Another run's listing can take a fresh temporary between its creation and its lock. One
// listing reads the names before it removes any, so it takes at most one of a writer's tries:
// eight cover several runs listing the folder at the same moment.
constexpr int kCreateAttempts = 8;

}  // namespace

int UniqueFd::Close() {
  const int result = fd_ >= 0 ? ::close(fd_) : 0;
  fd_ = -1;
  return result;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ThrowIoError(int error) {
  throw IoError(WindowsCodeFromErrno(error));
}

int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

bool IsTemporaryEnd(std::string_view end) {
  if (end.size() != 1 + kTemporaryHexDigits + kTemporarySuffix.size()) return false;
  if (end.front() != '.' || !end.ends_with(kTemporarySuffix)) return false;
  for (const char c : end.substr(1, kTemporaryHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

constexpr std::size_t kTemporaryEndSize = 1 + kTemporaryHexDigits + kTemporarySuffix.size();

}  // namespace

bool IsTemporaryName(std::string_view name, const std::string& finalName) {
  const std::string prefix = TemporaryPrefix(finalName);
  if (name.size() != prefix.size() + kTemporaryEndSize - 1) return false;
  return name.starts_with(prefix) && IsTemporaryEnd(name.substr(prefix.size() - 1));
}

bool IsAnyTemporaryName(std::string_view name) {
  // "." and a final name of at least one character before the temporary's own end.
  if (name.size() < 2 + kTemporaryEndSize || name.front() != '.') return false;
  return IsTemporaryEnd(name.substr(name.size() - kTemporaryEndSize));
}

// A temporary left by a run that was killed holds no lock any more; one still locked
// belongs to a run that is writing right now and is left alone. It is removed while still
// locked: a run that created it a moment ago and is waiting for the lock then finds its
// name gone and starts over (LockedTemporary::Create). Nothing here compares inode numbers,
// which FUSE file systems and shares may hand out anew for the same file.
void RemoveIfAbandoned(int dirFd, const std::string& name) {
  UniqueFd fd(OpenAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  ::unlinkat(dirFd, name.c_str(), 0);
}

namespace {

template <class Wanted>
void RemoveAbandoned(int dirFd, const Wanted& wanted) {
  // A folder that cannot be listed keeps its leftovers; the new file is written all the same.
  const int listingFd = ::dup(dirFd);
  if (listingFd < 0) return;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listingFd));
  if (!listing) {
    ::close(listingFd);
    return;
  }
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (wanted(std::string_view(entry->d_name))) abandoned.emplace_back(entry->d_name);
  }
  for (const std::string& name : abandoned) RemoveIfAbandoned(dirFd, name);
}

}  // namespace

void RemoveAbandonedTemporaries(int dirFd, const std::string& finalName) {
  RemoveAbandoned(dirFd, [&](std::string_view name) { return IsTemporaryName(name, finalName); });
}

void RemoveEveryAbandonedTemporary(int dirFd) {
  RemoveAbandoned(dirFd, IsAnyTemporaryName);
}

bool CheckReplaceable(int dirFd, const std::string& finalName, struct stat& existing) {
  if (::fstatat(dirFd, finalName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) ThrowIoError(errno);
    return false;
  }
  // A file the user made read-only stays as it is, even for root, who could write it.
  if (S_ISDIR(existing.st_mode)) ThrowIoError(EISDIR);
  if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) ThrowIoError(EACCES);
  if (S_ISREG(existing.st_mode) && ::faccessat(dirFd, finalName.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno != ENOENT)
    ThrowIoError(errno);
  return true;
}

LockedTemporary::~LockedTemporary() {
  if (name_.empty()) return;
  fd_.Close();
  ::unlinkat(dirFd_, name_.c_str(), 0);
}

void LockedTemporary::Create(const std::string& finalName) {
  for (int attempt = 0;; ++attempt) {
    std::string name = NewTemporaryName(finalName);
    UniqueFd fd(OpenAt(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd) {
      if (errno == EEXIST && attempt < kCreateAttempts) continue;
      ThrowIoError(errno);
    }
    name_ = std::move(name);
    fd_ = std::move(fd);
    if (::flock(fd_.get(), LOCK_EX) != 0) ThrowIoError(errno);
    // Another run's listing may have taken the file for abandoned between its creation
    // and the lock; it removes what it takes while holding the lock, so once the lock is
    // ours the name is gone.
    struct stat named {};
    if (::fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) return;
    if (errno != ENOENT) ThrowIoError(errno);
    fd_.Close();
    name_.clear();
    if (attempt >= kCreateAttempts) ThrowIoError(EBUSY);
  }
}

void LockedTemporary::Rename(const std::string& finalName) {
  if (::renameat(dirFd_, name_.c_str(), dirFd_, finalName.c_str()) != 0) ThrowIoError(errno);
  name_.clear();
  fd_.Close();  // after fsync there is nothing left that closing could lose
}

}  // namespace merovane::posix
