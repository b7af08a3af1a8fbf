// What FAT, exFAT, NTFS and shares do to the safe output, brought about without a mount: the
// link step routes the output's calls to fchmod, fchown, flock, fstat and fstatat through the
// wrappers below (-Wl,--wrap), which fail them or renumber inodes on demand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <atomic>
#include <cerrno>
#include <string>

#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/platform/posix_errors.h"
#include "merovane/testing/fixtures.h"

namespace {

// What the wrappers do; set by one test at a time and cleared after it.
struct InjectedFaults {
  std::atomic<int> fchmodError = 0;
  std::atomic<int> fchownError = 0;
  std::atomic<int> fileLockError = 0;  // flock on a regular file, the temporary
  // Removes the file about to be locked first, as another run's listing may in the moment
  // between a temporary's creation and its lock; counts down the times to do so.
  std::atomic<int> removalsBeforeLock = 0;
  std::atomic<bool> unstableInodes = false;
  std::atomic<unsigned> statCalls = 0;
};

InjectedFaults& Faults() {
  static InjectedFaults faults;
  return faults;
}

// Each status call reports another inode number, as a FUSE file system may for one file.
void Renumber(int result, struct stat* status) {
  const unsigned call = ++Faults().statCalls;
  if (result == 0 && Faults().unstableInodes) status->st_ino += 1000 + call;
}

}  // namespace

extern "C" {
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_flock(int fd, int operation);
int __real_fstat(int fd, struct stat* status);
int __real_fstatat(int dirFd, const char* path, struct stat* status, int flags);

int __wrap_fchmod(int fd, mode_t mode) {
  if (const int error = Faults().fchmodError) {
    errno = error;
    return -1;
  }
  return __real_fchmod(fd, mode);
}
int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  if (const int error = Faults().fchownError) {
    errno = error;
    return -1;
  }
  return __real_fchown(fd, owner, group);
}
int __wrap_flock(int fd, int operation) {
  if (Faults().removalsBeforeLock > 0 && (operation & LOCK_NB) == 0) {
    --Faults().removalsBeforeLock;
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), path, sizeof path - 1) > 0) ::unlink(path);
  }
  struct stat status {};
  if (const int error = Faults().fileLockError;
      error != 0 && __real_fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    errno = error;
    return -1;
  }
  return __real_flock(fd, operation);
}
int __wrap_fstat(int fd, struct stat* status) {
  const int result = __real_fstat(fd, status);
  Renumber(result, status);
  return result;
}
int __wrap_fstatat(int dirFd, const char* path, struct stat* status, int flags) {
  const int result = __real_fstatat(dirFd, path, status, flags);
  Renumber(result, status);
  return result;
}
}

namespace merovane {
namespace {

using testing::FolderEntries;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class OutputFaultTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Faults().fchmodError = 0;
    Faults().fchownError = 0;
    Faults().fileLockError = 0;
    Faults().unstableInodes = false;
    Faults().removalsBeforeLock = 0;
  }

  std::unique_ptr<PhotoFolder> Open() { return files->OpenFolder(dir.path()); }

  // Replaces my.psh with "new"; the error's code when that fails, 0 when it works.
  int Replace() {
    try {
      auto output = Open()->CreateOutput("my.psh");
      output->Write("new");
      output->Commit();
      return 0;
    } catch (const IoError& error) {
      return error.code();
    }
  }

  TempDir dir;
  std::unique_ptr<FileSystem> files = MakeSystemFileSystem();
};

struct Fault {
  const char* label;
  int fchmodError = 0;
  int fchownError = 0;
  int fileLockError = 0;
  bool readOnlyShow = false;
  int code = 0;  // what the run fails with; 0 when it must succeed
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.label;
}

class ModeAndLockFaultTest : public OutputFaultTest, public ::testing::WithParamInterface<Fault> {};

// The old show's mode and owner differ from a new file's, so both are handed on.
TEST_P(ModeAndLockFaultTest, ReplacesOrFailsWithoutLeavingATemporary) {
  const Fault& fault = GetParam();
  WriteFile(dir / "my.psh", std::string("old"));
  ASSERT_EQ(::chmod((dir / "my.psh").c_str(), fault.readOnlyShow ? 0444 : 0604), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "my.psh").c_str(), 65534, 65534), 0);
  }
  Faults().fchmodError = fault.fchmodError;
  Faults().fchownError = fault.fchownError;
  Faults().fileLockError = fault.fileLockError;

  EXPECT_EQ(Replace(), fault.code);
  EXPECT_EQ(ReadFile(dir / "my.psh"), fault.code == 0 ? "new" : "old");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"my.psh"});
  // What the file system could hold is kept even where the other call failed.
  struct stat status {};
  ASSERT_EQ(::stat((dir / "my.psh").c_str(), &status), 0);
  if (fault.code == 0 && fault.fchmodError == 0) {
    EXPECT_EQ(status.st_mode & 07777, 0604u);
  }
  if (fault.code == 0 && fault.fchownError == 0 && ::geteuid() == 0) {
    EXPECT_EQ(status.st_uid, 65534u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ModeAndLockFaultTest,
    ::testing::Values(
        // A file system that cannot hold a mode takes the show all the same.
        Fault{.label = "ModeNotImplemented", .fchmodError = ENOSYS},
        Fault{.label = "ModeNotSupported", .fchmodError = EOPNOTSUPP},
        Fault{.label = "ModeNotPermitted", .fchmodError = EPERM},
        Fault{.label = "OwnerNotImplemented", .fchownError = ENOSYS},
        Fault{.label = "NeitherModeNorOwner", .fchmodError = ENOSYS, .fchownError = EPERM},
        // A failure that says nothing of the file system's abilities stops the run, after
        // the temporary was created and before anything was written into it.
        Fault{
            .label = "ModeInputOutputError", .fchmodError = EIO, .code = WindowsCodeFromErrno(EIO)},
        Fault{
            .label = "LockRefused", .fileLockError = ENOLCK, .code = WindowsCodeFromErrno(ENOLCK)},
        // What the user made read-only stays refused, whatever the file system says later.
        Fault{.label = "ReadOnlyShow",
              .fchmodError = EPERM,
              .readOnlyShow = true,
              .code = windows_code::kAccessDenied}),
    [](const auto& info) { return std::string(info.param.label); });

// Inode numbers that change from one status call to the next must not make a run fail, nor
// keep a killed run's temporary from being removed.
TEST_F(OutputFaultTest, UnstableInodeNumbersStillReplaceTheShow) {
  WriteFile(dir / "my.psh", std::string("old"));
  Faults().unstableInodes = true;
  EXPECT_EQ(Replace(), 0);
  EXPECT_EQ(ReadFile(dir / "my.psh"), "new");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"my.psh"});
}

// Told by the missing name alone, which needs no inode number.
TEST_F(OutputFaultTest, TemporaryTakenByAnotherListingBeforeItsLockIsMadeAnew) {
  WriteFile(dir / "my.psh", std::string("old"));
  Faults().unstableInodes = true;
  Faults().removalsBeforeLock = 2;
  EXPECT_EQ(Replace(), 0);
  EXPECT_EQ(Faults().removalsBeforeLock, 0);
  EXPECT_EQ(ReadFile(dir / "my.psh"), "new");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"my.psh"});
}

TEST_F(OutputFaultTest, UnstableInodeNumbersStillLetTheListingRemoveWhatKilledRunsLeft) {
  const std::string abandoned = ".my.psh.0123456789abcdef.tmp";
  const std::string inUse = ".my.psh.fedcba9876543210.tmp";
  for (const auto& name : {abandoned, inUse}) WriteFile(dir / name, std::string("x"));
  const int held = ::open((dir / inUse).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Faults().unstableInodes = true;

  auto folder = Open();
  auto output = folder->CreateOutput("my.psh");
  folder->ListPhotos();
  output->Write("new");
  output->Commit();
  const std::vector<std::string> left = FolderEntries(dir.path());
  ::close(held);
  EXPECT_EQ(left, (std::vector<std::string>{inUse, "my.psh"}));
}

}  // namespace
}  // namespace merovane
