#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "merovane/platform/buffered_output.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/platform/photo_names.h"
#include "merovane/platform/posix_errors.h"

namespace merovane {

const char kPathSeparator = '/';

namespace {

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
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports close's own failure, which can carry a delayed write error.
  int Close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

[[noreturn]] void ThrowIoError(int error) {
  throw IoError(WindowsCodeFromErrno(error));
}

int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Hidden, and unlike anything a user would name a file: ".my.psh.<16 hex digits>.tmp".
constexpr std::size_t kTemporaryHexDigits = 16;

std::string TemporaryPrefix(const std::string& finalName) {
  return "." + finalName + ".";
}

bool IsTemporaryName(std::string_view name, const std::string& finalName) {
  const std::string prefix = TemporaryPrefix(finalName);
  constexpr std::string_view suffix = ".tmp";
  if (name.size() != prefix.size() + kTemporaryHexDigits + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  for (const char c : name.substr(prefix.size(), kTemporaryHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NewTemporaryName(const std::string& finalName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device entropy;
  std::string name = TemporaryPrefix(finalName);
  for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) name += kHex[entropy() % 16];
  return name + ".tmp";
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

// What a file system says when it cannot hold a mode or an owner at all: FAT through FUSE
// has no such call, others refuse it for every file, even one the caller has just created.
bool CannotHoldModes(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

// The hidden file a new show is written into, locked for as long as it is being written.
// Removed when destroyed unless it was kept; as a member it is removed also when the
// output's own constructor fails after creating it.
class LockedTemporary {
  // A folder listed over and over by another run can take a fresh temporary between its
  // creation and its lock several times in a row on a busy machine; each try is cheap.
  static constexpr int kCreateAttempts = 64;

 public:
  explicit LockedTemporary(int dirFd) : dirFd_(dirFd) {}
  ~LockedTemporary() {
    if (name_.empty()) return;
    fd_.Close();
    ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  LockedTemporary(const LockedTemporary&) = delete;
  LockedTemporary& operator=(const LockedTemporary&) = delete;

  void Create(const std::string& finalName) {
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

  // Gives the file `finalName` while still locked: once unlocked, another run's listing
  // would take it for abandoned and could remove it before the rename.
  void Rename(const std::string& finalName) {
    if (::renameat(dirFd_, name_.c_str(), dirFd_, finalName.c_str()) != 0) ThrowIoError(errno);
    name_.clear();
    fd_.Close();  // after fsync there is nothing left that closing could lose
  }

  int fd() const { return fd_.get(); }

 private:
  int dirFd_;
  std::string name_;
  UniqueFd fd_;
};

class PosixOutputFile final : public BufferedOutputFile {
 public:
  PosixOutputFile(std::shared_ptr<const UniqueFd> dir, std::string finalName)
      : dir_(std::move(dir)), finalName_(std::move(finalName)), temporary_(dir_->get()) {
    const int dirFd = dir_->get();
    struct stat existing {};
    bool replacing = false;
    if (::fstatat(dirFd, finalName_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      replacing = true;
      // A show the user made read-only stays as it is, even for root, who could write it.
      if (S_ISDIR(existing.st_mode)) ThrowIoError(EISDIR);
      if (S_ISREG(existing.st_mode) && (existing.st_mode & 0222) == 0) ThrowIoError(EACCES);
      if (S_ISREG(existing.st_mode) &&
          ::faccessat(dirFd, finalName_.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        ThrowIoError(errno);
    } else if (errno != ENOENT) {
      ThrowIoError(errno);
    }

    temporary_.Create(finalName_);
    if (replacing && S_ISREG(existing.st_mode)) KeepOwnerAndMode(existing);
  }

  void Commit() override {
    Flush();
    // On disk before it takes the show's name, so a crash leaves the old show or the new.
    if (::fsync(temporary_.fd()) != 0) ThrowIoError(errno);
    temporary_.Rename(finalName_);
  }

 private:
  // A courtesy, not a condition: whether the show may be replaced at all was settled above,
  // so a file system that cannot hold a mode or an owner still takes the new show.
  void KeepOwnerAndMode(const struct stat& existing) {
    const int fd = temporary_.fd();
    struct stat created {};
    if (::fstat(fd, &created) != 0) ThrowIoError(errno);
    // A show replaced by root keeps its owner where the file system can hold one.
    const bool otherOwner = created.st_uid != existing.st_uid || created.st_gid != existing.st_gid;
    if (::geteuid() == 0 && otherOwner && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // then it stays root's
    }
    const mode_t mode = existing.st_mode & 07777;
    if ((created.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 && !CannotHoldModes(errno))
      ThrowIoError(errno);
  }

  void WriteAll(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t written = ::write(temporary_.fd(), data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        ThrowIoError(errno);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
      written_ += static_cast<std::uint64_t>(written);
    }
    StartWriteback();
  }

  // The disk starts on what is written while the run goes on, so that the fsync at the end
  // waits only for the last piece rather than for the whole show.
  void StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr std::uint64_t kWritebackStep = 256 * 1024;
    if (written_ - writebackFrom_ < kWritebackStep) return;
    // Only a head start: where a file system cannot, the fsync does it all as before.
    (void)::sync_file_range(temporary_.fd(), static_cast<off_t>(writebackFrom_),
                            static_cast<off_t>(written_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = written_;
#endif
  }

  std::shared_ptr<const UniqueFd> dir_;
  std::string finalName_;
  LockedTemporary temporary_;
  std::uint64_t written_ = 0;
  std::uint64_t writebackFrom_ = 0;
};

class PosixPhotoFolder final : public PhotoFolder {
 public:
  explicit PosixPhotoFolder(UniqueFd dir)
      : dir_(std::make_shared<const UniqueFd>(std::move(dir))) {}

  std::vector<std::string> ListPhotos() override {
    const int dirFd = dir_->get();
    const int listingFd = ::dup(dirFd);
    if (listingFd < 0) ThrowIoError(errno);
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listingFd));
    if (!listing) {
      const int error = errno;
      ::close(listingFd);
      ThrowIoError(error);
    }
    ::rewinddir(listing.get());

    std::vector<std::string> names;
    std::vector<std::string> abandoned;
    for (;;) {
      errno = 0;  // readdir reports its errors only through errno
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (!IsPhotoName(name)) {
        if (IsOutputTemporary(name)) abandoned.emplace_back(name);
        continue;
      }
      if (IsRegularFile(dirFd, *entry)) names.emplace_back(name);
    }
    if (errno != 0) ThrowIoError(errno);

    SortInFolderOrder(names);
    for (const std::string& name : abandoned) RemoveIfAbandoned(dirFd, name);
    return names;
  }

  PictureSize ReadPictureSize(const std::string& name) override {
    return ReadSize(reader_, dir_->get(), name);
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name) override {
    auto output = std::make_unique<PosixOutputFile>(dir_, name);
    outputNames_.push_back(name);  // the next listing clears what killed runs left of it
    return output;
  }

 private:
  bool IsOutputTemporary(std::string_view name) const {
    for (const std::string& output : outputNames_) {
      if (IsTemporaryName(name, output)) return true;
    }
    return false;
  }

  static PictureSize ReadSize(JpegHeaderReader& reader, int dirFd, const std::string& name) {
    // Non-blocking, so that a FIFO that slipped in under a photo's name cannot hang the run.
    UniqueFd fd(OpenAt(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd) throw PictureError("Cannot open file " + name);
    const int file = fd.get();
    return reader.Read(
        [file, &name](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
          for (;;) {
            const ssize_t got = ::pread(file, buffer, size, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            // What is not a plain file (a folder, a pipe) fails its first read; finding it
            // here rather than by a status call saves one system call for every photo.
            if (errno == EISDIR || errno == ESPIPE || errno == EINVAL)
              throw PictureError("Cannot open file " + name);
            if (errno != EINTR) throw PictureError("Cannot read file " + name);
          }
        });
  }

  static bool IsRegularFile(int dirFd, const dirent& entry) {
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat status {};
    return ::fstatat(dirFd, entry.d_name, &status, 0) == 0 &&
           S_ISREG(status.st_mode);  // follows links
  }

  std::shared_ptr<const UniqueFd> dir_;
  std::vector<std::string> outputNames_;
  JpegHeaderReader reader_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    const std::string folder = path.empty() ? "." : path;
    UniqueFd dir(OpenAt(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY));
    if (!dir) {
      throw FolderError("Cannot open folder \"" + folder +
                        "\": " + IoErrorText(WindowsCodeFromErrno(errno)));
    }
    return std::make_unique<PosixPhotoFolder>(std::move(dir));
  }

  bool IsFolder(const std::string& path) override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace merovane
