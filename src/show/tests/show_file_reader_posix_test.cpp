// Show files that are not regular files, which only POSIX systems make by name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "merovane/show/show_file_reader.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::TempDir;

struct UnreadableShowCase {
  const char* name;
  std::function<std::string(const TempDir& dir)> make;  // gives the show's path
  std::string error;                                    // after "Cannot open file " and the path
};

void PrintTo(const UnreadableShowCase& c, std::ostream* out) {
  *out << c.name;
}

class UnreadableShowTest : public ::testing::TestWithParam<UnreadableShowCase> {};

// Whatever stands under a show's name that is not a regular file is refused without being
// read or waited on. Should the reader wait on a FIFO all the same, a writer that comes and
// goes lets it see an empty file and return, failing the test rather than hanging it.
TEST_P(UnreadableShowTest, IsRefusedAtOnceNamingTheFile) {
  TempDir dir;
  const std::string path = GetParam().make(dir);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::string error = "no error";
  try {
    ReadShowFile(path);
  } catch (const ShowFileError& e) {
    error = e.what();
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(error, "Cannot open file " + path + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableShowTest,
    ::testing::Values(UnreadableShowCase{"Fifo",
                                         [](const TempDir& dir) {
                                           const std::string path = dir / "pipe.psh";
                                           EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                           return path;
                                         },
                                         ": it is not a regular file"},
                      UnreadableShowCase{"Device",
                                         [](const TempDir&) { return std::string("/dev/null"); },
                                         ": it is not a regular file"},
                      UnreadableShowCase{"Folder",
                                         [](const TempDir& dir) {
                                           const std::string path = dir / "folder.psh";
                                           std::filesystem::create_directory(path);
                                           return path;
                                         },
                                         ": it is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merovane
