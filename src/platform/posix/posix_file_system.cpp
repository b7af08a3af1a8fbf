#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "merovane/platform/buffered_output.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/platform/photo_names.h"
#include "merovane/platform/posix_errors.h"
#include "posix_files.h"

namespace merovane {

const char kPathSeparator = '/';

namespace {

using posix::CheckReplaceable;
using posix::DirCloser;
using posix::IsTemporaryName;
using posix::LockedTemporary;
using posix::OpenAt;
using posix::RemoveIfAbandoned;
using posix::ThrowIoError;
using posix::UniqueFd;

// What a file system says when it cannot hold a mode or an owner at all: FAT through FUSE
// has no such call, others refuse it for every file, even one the caller has just created.
bool CannotHoldModes(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

// A name whose listing gave no type (a link, or a share that gives none) costs a status call;
// on a share each one waits a round trip, so many are asked at once, as many as the photos'
// readers ask for later: one thread for every few names, up to this many.
constexpr std::size_t kMostTypeCheckers = 16;
constexpr std::size_t kNamesPerTypeChecker = 8;

bool IsRegularFileAt(int dirFd, const std::string& name) {
  struct stat status {};
  return ::fstatat(dirFd, name.c_str(), &status, 0) == 0 &&
         S_ISREG(status.st_mode);  // follows links
}

// Those of `names` that are regular files, links followed, in the order given.
std::vector<std::string> RegularFilesAmong(int dirFd, std::vector<std::string> names) {
  std::vector<char> regular(names.size(), 0);
  std::atomic<std::size_t> next = 0;
  const auto check = [&] {
    for (std::size_t i; (i = next++) < names.size();) regular[i] = IsRegularFileAt(dirFd, names[i]);
  };
  std::vector<std::thread> checkers;
  const std::size_t wanted = std::min(kMostTypeCheckers, names.size() / kNamesPerTypeChecker);
  checkers.reserve(wanted);  // so that only the threads' own start can fail below
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      checkers.emplace_back(check);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those there are, and this one, check the rest
    }
  }
  check();
  for (std::thread& checker : checkers) checker.join();
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (regular[i]) kept.push_back(std::move(names[i]));
  }
  return kept;
}

class PosixOutputFile final : public BufferedOutputFile {
 public:
  PosixOutputFile(std::shared_ptr<const UniqueFd> dir, std::string finalName)
      : dir_(std::move(dir)), finalName_(std::move(finalName)), temporary_(dir_->get()) {
    struct stat existing {};
    const bool replacing = CheckReplaceable(dir_->get(), finalName_, existing);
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
    std::vector<std::string> untyped;  // links, and names a share gave no type for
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
      if (entry->d_type == DT_REG) {
        names.emplace_back(name);
      } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        untyped.emplace_back(name);
      }
    }
    if (errno != 0) ThrowIoError(errno);

    // Before any photo is counted: the show's count and numbering come from this listing.
    for (std::string& name : RegularFilesAmong(dirFd, std::move(untyped)))
      names.push_back(std::move(name));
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
