#pragma once

// The POSIX pieces that the show's output and a replaced file share: owned descriptors, and
// the hidden temporary a new file is written into before it takes its name.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

namespace merovane::posix {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Hands the descriptor over to whoever closes it from now on.
  int Release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's own failure, which can carry a delayed write error.
  int Close();

 private:
  void Reset();
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

[[noreturn]] void ThrowIoError(int error);

// openat with close-on-exec, tried again when a signal cut it short.
int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode = 0);

// Whether `name` is one of the temporaries of `finalName`: ".<name>.<16 hex digits>.tmp".
bool IsTemporaryName(std::string_view name, const std::string& finalName);

// Whether `name` is a temporary of any final name, as IsTemporaryName has it.
bool IsAnyTemporaryName(std::string_view name);

// Removes `name` if it is an abandoned temporary: one that no run holds locked.
void RemoveIfAbandoned(int dirFd, const std::string& name);

// Removes every abandoned temporary of `finalName` in the folder.
void RemoveAbandonedTemporaries(int dirFd, const std::string& finalName);

// Removes every abandoned temporary in the folder, whatever the name it was to take.
void RemoveEveryAbandonedTemporary(int dirFd);

// Refuses a `finalName` that may not be replaced: a folder, a file the user made read-only,
// one the caller may not write. Returns whether something stands under the name (then
// `existing` describes it).
bool CheckReplaceable(int dirFd, const std::string& finalName, struct stat& existing);

// The hidden file a new file is written into, locked for as long as it is being written.
// Removed when destroyed unless it was renamed; as a member it is removed also when its
// owner's own constructor fails after creating it.
class LockedTemporary {
 public:
  explicit LockedTemporary(int dirFd) : dirFd_(dirFd) {}
  ~LockedTemporary();
  LockedTemporary(const LockedTemporary&) = delete;
  LockedTemporary& operator=(const LockedTemporary&) = delete;

  void Create(const std::string& finalName);
  // Gives the file `finalName` while still locked: once unlocked, another run's listing
  // would take it for abandoned and could remove it before the rename.
  void Rename(const std::string& finalName);

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

 private:
  int dirFd_;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace merovane::posix
