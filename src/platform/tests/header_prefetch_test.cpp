#include "header_prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "merovane/platform/errors.h"
#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::JpegKind;
using testing::JpegOptions;
using testing::MakeJpeg;
using testing::TempDir;
using testing::WriteFile;

// What reading a header gives: its size, or the error's text.
std::string Outcome(const std::function<PictureSize()>& read) {
  try {
    const PictureSize size = read();
    return std::to_string(size.width) + " x " + std::to_string(size.height);
  } catch (const PictureError& error) {
    return error.what();
  }
}

// Appended rather than "p" + ...: GCC 12 at -O2 sees a false overlap in that operator+.
std::string NumberedName(const char* stem, int number) {
  std::string name = stem;
  name += std::to_string(number);
  name += ".jpg";
  return name;
}

std::size_t OpenFileCount() {
  std::size_t count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (fds != nullptr && ::readdir(fds) != nullptr) ++count;
  if (fds != nullptr) ::closedir(fds);
  return count;
}

std::vector<unsigned char> Cut(std::vector<unsigned char> bytes, std::size_t size) {
  bytes.resize(std::min(size, bytes.size()));
  return bytes;
}

struct Layout {
  const char* name;
  std::vector<unsigned char> bytes;
  bool usual;  // laid out as cameras write them: every read must come from the fetch
};

std::vector<Layout> Layouts() {
  std::vector<Layout> layouts = {
      {"plain", MakeJpeg(JpegOptions{640, 480}), true},
      {"exif", MakeJpeg(JpegOptions{6000, 4000, JpegKind::kBaseline, 30000}), true},
      {"exif_ending_at_a_piece", MakeJpeg(JpegOptions{4000, 3000, JpegKind::kBaseline, 4094}),
       true},
      {"chain_of_segments", MakeJpeg(JpegOptions{3024, 4032, JpegKind::kBaseline, 150000}), false},
      {"progressive", MakeJpeg(JpegOptions{1920, 1080, JpegKind::kProgressive, 12000}), true},
      {"gray", MakeJpeg(JpegOptions{800, 600, JpegKind::kGray, 5000}), true},
      {"cmyk", MakeJpeg(JpegOptions{800, 600, JpegKind::kCmyk}), true},
      {"empty", {}, false},
      {"not_a_jpeg", {'h', 'e', 'l', 'l', 'o'}, false},
      {"cut_in_exif", Cut(MakeJpeg(JpegOptions{640, 480, JpegKind::kBaseline, 30000}), 9000),
       false},
  };
  // A frame marker past every piece the fetch may read.
  std::vector<unsigned char> garbled = MakeJpeg(JpegOptions{640, 480, JpegKind::kBaseline, 300});
  garbled[testing::FrameMarkerOffset(garbled) - 1] = 0x00;
  layouts.push_back({"stray_byte_before_frame", garbled, false});
  return layouts;
}

class HeaderPrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirFd_ = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
    HeaderPrefetch probe(dirFd_);
    if (!probe.Works()) GTEST_SKIP() << "io_uring is not available to this process";
  }
  void TearDown() override {
    if (dirFd_ >= 0) ::close(dirFd_);
  }

  // The header read alone, through the file only.
  std::string ReadAlone(JpegHeaderReader& reader, const std::string& name) {
    return Outcome([&] {
      const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw PictureError("Cannot open file " + name);
      const PictureSize size =
          reader.Read([fd](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
            const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
            if (got < 0) throw PictureError("Cannot read file");
            return static_cast<std::size_t>(got);
          });
      ::close(fd);
      return size;
    });
  }

  TempDir dir;
  int dirFd_ = -1;
};

TEST_F(HeaderPrefetchTest, ServesTheReadsOfUsualHeadersAndGivesWhatReadingAloneGives) {
  const std::vector<Layout> layouts = Layouts();
  std::vector<std::string> names;
  for (const Layout& layout : layouts) {
    names.push_back(std::string(layout.name) + ".jpg");
    WriteFile(dir / names.back(), layout.bytes);
  }
  ASSERT_LE(names.size(), HeaderPrefetch::kMostPhotos);
  HeaderPrefetch prefetch(dirFd_);
  prefetch.Fetch(names);
  JpegHeaderReader reader;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(layouts[i].name);
    const FetchedPhoto* fetched = prefetch.Take(names[i]);
    if (fetched == nullptr) {  // left to reading alone
      EXPECT_FALSE(layouts[i].usual);
      continue;
    }
    int reads = 0;
    int missed = 0;
    const std::string outcome = Outcome([&] {
      return reader.Read([&](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
        ++reads;
        if (const auto served = fetched->Serve(offset, buffer, size)) return *served;
        ++missed;
        const ssize_t got = ::pread(fetched->fd(), buffer, size, static_cast<off_t>(offset));
        if (got < 0) throw PictureError("Cannot read file");
        return static_cast<std::size_t>(got);
      });
    });
    EXPECT_EQ(outcome, ReadAlone(reader, names[i]));
    if (layouts[i].usual) {
      EXPECT_GT(reads, 0);
      EXPECT_EQ(missed, 0);
    }
  }
}

TEST_F(HeaderPrefetchTest, PhotosAreTakenInTheOrderFetchedAndOnlyWhenSomethingWasRead) {
  for (const char* name : {"a.jpg", "b.jpg"}) WriteFile(dir / name, MakeJpeg());
  WriteFile(dir / "empty.jpg", std::string());
  ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  HeaderPrefetch prefetch(dirFd_);
  const std::vector<std::string> names = {"a.jpg",     "gone.jpg", "folder.jpg", "pipe.jpg",
                                          "empty.jpg", "b.jpg",    "c.jpg"};
  prefetch.Fetch(names);
  EXPECT_EQ(prefetch.Take("b.jpg"), nullptr);  // not the next one
  EXPECT_NE(prefetch.Take("a.jpg"), nullptr);
  // Nothing read: each is read alone, which says what is wrong with it.
  for (const char* name : {"gone.jpg", "folder.jpg", "pipe.jpg", "empty.jpg"})
    EXPECT_EQ(prefetch.Take(name), nullptr) << name;
  EXPECT_NE(prefetch.Take("b.jpg"), nullptr);
  EXPECT_EQ(prefetch.Take("c.jpg"), nullptr);
  EXPECT_EQ(prefetch.Take("d.jpg"), nullptr);  // past the end
}

TEST_F(HeaderPrefetchTest, ClosesEveryFileItOpened) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(NumberedName("p", i));
    WriteFile(dir / names.back(), MakeJpeg());
  }
  const std::size_t before = OpenFileCount();
  {
    HeaderPrefetch prefetch(dirFd_);
    ASSERT_TRUE(prefetch.Works());  // and holds its ring open
    const std::size_t ready = OpenFileCount();
    prefetch.Fetch(names);  // only the first kMostPhotos
    EXPECT_NE(prefetch.Take(names[0]), nullptr);
    EXPECT_EQ(OpenFileCount(), ready + HeaderPrefetch::kMostPhotos);
    prefetch.Fetch(std::span<const std::string>(names).subspan(HeaderPrefetch::kMostPhotos, 3));
    EXPECT_EQ(OpenFileCount(), ready + 3);
    EXPECT_NE(prefetch.Take(names[HeaderPrefetch::kMostPhotos]), nullptr);
  }
  EXPECT_EQ(OpenFileCount(), before);
}

// The folder's reading with the hint, in every order and for every kind of entry, against a
// folder that reads each photo alone.
TEST(PosixFolderPrefetchTest, AnnouncedOrNotSizesAndErrorsAreThoseOfReadingAlone) {
  TempDir dir;
  std::vector<std::string> names;
  for (const Layout& layout : Layouts()) {
    names.push_back(std::string(layout.name) + ".jpg");
    WriteFile(dir / names.back(), layout.bytes);
  }
  for (int i = 0; i < 20; ++i) {
    names.push_back(NumberedName("img_", i));
    const auto side = static_cast<std::uint16_t>(100 + i);
    WriteFile(dir / names.back(), MakeJpeg(JpegOptions{side, side, JpegKind::kBaseline,
                                                       static_cast<std::size_t>(i) * 3000}));
  }
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder.jpg").c_str(), 0700), 0);
  names.insert(names.begin() + 3, {"pipe.jpg", "folder.jpg", "gone.jpg"});

  const auto files = MakeSystemFileSystem();
  const auto alone = files->OpenFolder(dir.path());
  std::vector<std::string> expected;
  for (const std::string& name : names)
    expected.push_back(Outcome([&] { return alone->ReadPictureSize(name); }));

  const auto folder = files->OpenFolder(dir.path());
  // Announced in batches, all read in order.
  for (std::size_t first = 0; first < names.size(); first += 7) {
    const auto batch = std::span<const std::string>(names).subspan(
        first, std::min<std::size_t>(7, names.size() - first));
    folder->WillReadPictureSizes(batch);
    for (std::size_t i = first; i < first + batch.size(); ++i)
      EXPECT_EQ(Outcome([&] { return folder->ReadPictureSize(names[i]); }), expected[i])
          << names[i];
  }
  // Announced all at once (more than are fetched), read backwards.
  folder->WillReadPictureSizes(names);
  for (std::size_t i = names.size(); i-- > 0;)
    EXPECT_EQ(Outcome([&] { return folder->ReadPictureSize(names[i]); }), expected[i]) << names[i];
}

// From here on io_uring_setup fails for this process, as where a container's rules refuse it.
bool RefuseIoUring() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where io_uring is refused nothing is fetched, no other file is touched, and every size is
// read alone. Run in a child process, which the refusal cannot outlive.
TEST(PosixFolderPrefetchTest, WithoutIoUringReadsAloneAndLeavesOtherFilesOpen) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back(NumberedName("p", i));
    WriteFile(dir / names.back(), MakeJpeg(JpegOptions{static_cast<std::uint16_t>(10 + i), 5,
                                                       JpegKind::kBaseline, 20000}));
  }
  const auto check = [&] {
    if (!RefuseIoUring()) std::_Exit(3);
    // Descriptor 0 is the lowest one there is, which another thread's photo may hold.
    ::close(0);
    if (::open((dir / names[0]).c_str(), O_RDONLY) != 0) std::_Exit(4);
    const auto folder = MakeSystemFileSystem()->OpenFolder(dir.path());
    {
      HeaderPrefetch prefetch(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
      if (prefetch.Works()) std::_Exit(5);
    }
    folder->WillReadPictureSizes(names);
    for (int i = 0; i < 20; ++i) {
      if (folder->ReadPictureSize(names[static_cast<std::size_t>(i)]).width != 10 + i)
        std::_Exit(6);
    }
    std::_Exit(::fcntl(0, F_GETFD) == -1 ? 7 : 0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace merovane
