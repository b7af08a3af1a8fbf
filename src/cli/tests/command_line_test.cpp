#include "merovane/cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "merovane/platform/errors.h"
#include "merovane/testing/fixtures.h"

namespace merovane {
namespace {

using testing::JpegOptions;
using testing::MakeJpeg;
using testing::ReadFile;
using testing::SplitCrLfLines;
using testing::TempDir;
using testing::WriteFile;

class CommandLineTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> arguments) {
    out.str("");
    err.str("");
    return RunCommandLine(arguments, out, err, *files);
  }

  TempDir dir;
  std::unique_ptr<FileSystem> files = MakeSystemFileSystem();
  std::ostringstream out, err;
};

TEST_F(CommandLineTest, WritesTheShowAndPrintsTheResultLine) {
  WriteFile(dir / "a.jpg", MakeJpeg(JpegOptions{640, 480}));
  WriteFile(dir / "b.jpg", MakeJpeg(JpegOptions{1920, 1080}));
  EXPECT_EQ(Run({"--delay", "7", "--zoom1=100", "--zoom2", "200", dir / "a.jpg"}), 0);
  EXPECT_EQ(out.str(), "2 фотографий добавлено в презентацию my.psh\n");
  EXPECT_EQ(err.str(), "");
  const auto lines = SplitCrLfLines(ReadFile(dir / "my.psh"));
  ASSERT_EQ(lines.size(), 47u + 2 * 34u);
  // Forward rows start at Zoom1, backward rows at Zoom2.
  EXPECT_THAT(lines[47 + 3], ::testing::AnyOf("cell[0].zoom=10000", "cell[0].zoom=20000"));
  EXPECT_EQ(lines[47 + 30], "cell[0].time=7000");
}

TEST_F(CommandLineTest, TakesTheFolderItselfAndASeedForTheSameShowAgain) {
  for (int i = 0; i < 20; ++i) {
    // Appended rather than "p" + ...: GCC 12 at -O2 sees a false overlap in that operator+.
    std::string name = "p";
    name += std::to_string(i) + ".jpg";
    WriteFile(dir / name, MakeJpeg(JpegOptions{1440, 900}));
  }
  ASSERT_EQ(Run({"--seed", "12345", "--random-zoom", dir.path().string()}), 0);
  const std::string first = ReadFile(dir / "my.psh");
  ASSERT_EQ(Run({"--seed=12345", "--random-zoom", dir.path().string() + "/"}), 0);
  EXPECT_EQ(ReadFile(dir / "my.psh"), first);
  ASSERT_EQ(Run({"--seed", "54321", "--random-zoom", dir.path().string()}), 0);
  EXPECT_NE(ReadFile(dir / "my.psh"), first);
}

TEST_F(CommandLineTest, ErrorsGoToStandardErrorWithTheFullStopRule) {
  WriteFile(dir / "a.jpg", MakeJpeg());
  EXPECT_EQ(Run({"--zoom1", "0", dir / "a.jpg"}), 1);
  EXPECT_EQ(err.str(), "Floating point division by zero.\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "my.psh"));

  EXPECT_EQ(Run({dir / "missing/a.jpg"}), 1);
  EXPECT_EQ(err.str(), "Cannot open folder \"" + (dir / "missing") + "\": File not found.\n");
}

struct EscapedNameCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  // The name as standard error quotes it; the reason after it is the system's.
  std::string shown;
};

void PrintTo(const EscapedNameCase& c, std::ostream* out) {
  *out << c.name;
}

class EscapedNameTest : public CommandLineTest,
                        public ::testing::WithParamInterface<EscapedNameCase> {};

// A name from outside that holds an escape sequence is echoed with its control bytes written
// out, so that it can neither clear the screen nor retitle the terminal.
TEST_P(EscapedNameTest, ReachesStandardErrorWithItsControlBytesWrittenOut) {
  // "DIR/x/y" is x/y in the test's folder, written with the system's own separator.
  const auto inFolder = [this](std::string text) {
    if (!text.starts_with("DIR/")) return text;
    std::replace(text.begin(), text.end(), '/',
                 static_cast<char>(std::filesystem::path::preferred_separator));
    return dir.path().string() + text.substr(3);
  };
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) argument = inFolder(argument);
  EXPECT_EQ(Run(arguments), GetParam().status);
  const std::string text = err.str();
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 && c != '\n';
  })) << text;
  EXPECT_NE(text.find(inFolder(GetParam().shown)), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapedNameTest,
    ::testing::Values(EscapedNameCase{"MissingFolder",
                                      {"DIR/\x1b[2J\x1b]0;owned\x07/a.jpg"},
                                      1,
                                      "DIR/\\x1b[2J\\x1b]0;owned\\x07\""},
                      EscapedNameCase{
                          "UsageError", {"--seed", "1\x1b[31m", "x.jpg"}, 2, "not \"1\\x1b[31m\""},
                      EscapedNameCase{"Delete", {"DIR/a\x7f/a.jpg"}, 1, "DIR/a\\x7f\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  std::vector<std::string> arguments;
  const char* complaint;
};

class UsageTest : public CommandLineTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExplainsAndExitsWithTwo) {
  EXPECT_EQ(Run(GetParam().arguments), 2);
  EXPECT_NE(err.str().find(GetParam().complaint), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("Usage: merovane-cli"), std::string::npos);
  EXPECT_EQ(out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, UsageTest,
    ::testing::Values(
        UsageCase{{}, "PATH is missing"},
        UsageCase{{"--zoom3", "1", "x.jpg"}, "unknown option --zoom3"},
        UsageCase{{"--delay"}, "--delay needs a value"},
        UsageCase{{"--seed", "-1", "x.jpg"}, "--seed takes a whole number"},
        UsageCase{{"--seed", "4294967296", "x.jpg"}, "--seed takes a whole number"},
        UsageCase{{"--random-zoom=yes", "x.jpg"}, "takes no value"},
        UsageCase{{"--version=1"}, "--version takes no value"},
        UsageCase{{"--delay", "1\n0", "x.jpg"}, "control character"},
        UsageCase{{"a.jpg", "b.jpg"}, "only one PATH"},
        UsageCase{{"--size", "640x480", "x.jpg"}, "go with --video"},
        UsageCase{{"--progress-for-window", "x.jpg"}, "--progress-for-window goes with --video"},
        UsageCase{{"--progress-for-window=1", "--video", "v.mp4", "x.jpg"}, "takes no value"},
        UsageCase{{"--video", "v.mp4", "--size", "641x480", "x.jpg"},
                  "--size takes an even width and height"},
        UsageCase{{"--video", "v.mp4", "--size", "640", "x.jpg"},
                  "--size takes an even width and height"},
        UsageCase{{"--video", "v.mp4", "--size", "0x0", "x.jpg"},
                  "--size takes an even width and height"},
        UsageCase{{"--video", "v.mp4", "--size", "16386x16", "x.jpg"},
                  "--size takes an even width and height from 2 to 16384, such as 1440x1080, "
                  "not \"16386x16\""},
        UsageCase{{"--video", "v.mp4", "--size", "8704x4112", "x.jpg"},
                  "--size 8704x4112 is larger than H.264 allows: at most 139264 "
                  "blocks of 16x16 pixels in a frame (8192x4320 has 138240), not "
                  "139808"},
        UsageCase{{"--video", "v.mp4", "--size", "16384x16384", "x.jpg"},
                  "--size 16384x16384 is larger than H.264 allows"},
        UsageCase{{"--video", "v.mp4", "--fps", "121", "x.jpg"},
                  "--fps takes a whole number from 1 to 120"},
        UsageCase{{"--video", "v.mp4", "--fps", "0", "x.jpg"},
                  "--fps takes a whole number from 1 to 120"},
        UsageCase{{"--video", "v.mp4", "--quality", "52", "x.jpg"},
                  "--quality takes a whole number from 0 to 51"},
        UsageCase{{"--video=", "x.jpg"}, "--video needs a file name"},
        UsageCase{{"--video"}, "--video needs a value"},
        UsageCase{{"--video", "v.mp4"}, "PATH is missing"}));

TEST_F(CommandLineTest, HelpExplainsEveryOption) {
  EXPECT_EQ(Run({"--help"}), 0);
  for (const char* option : {"--delay", "--zoom1", "--zoom2", "--random-zoom", "--seed", "--help",
                             "--version", "--video", "--size", "--fps", "--quality", "--music",
                             "default 1440x1080", "default 30", "default 18"})
    EXPECT_NE(out.str().find(option), std::string::npos) << option;
  // The windows' own option is for them alone.
  EXPECT_EQ(out.str().find("--progress-for-window"), std::string::npos);
}

TEST_F(CommandLineTest, VersionPrintsTheProjectsVersionAndWritesNothing) {
  WriteFile(dir / "a.jpg", MakeJpeg());
  EXPECT_EQ(Run({"--version", dir / "a.jpg"}), 0);
  EXPECT_EQ(out.str(), std::string("merovane-cli ") + MEROVANE_VERSION + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "my.psh"));
}

// This library has no video code: a valid --video run goes to the hand-off where one is given,
// and is refused plainly where none is (as on Windows), before anything is written.
TEST_F(CommandLineTest, VideoRunsAreHandedOnOrRefusedPlainly) {
  WriteFile(dir / "a.jpg", MakeJpeg());
  EXPECT_EQ(Run({"--video", dir / "v.mp4", dir / "a.jpg"}), 1);
  EXPECT_EQ(err.str(), "Video is not available in this build.\n");
  EXPECT_EQ(out.str(), "");

  int handedOn = 0;
  const VideoHandOff handOff = [&] {
    ++handedOn;
    return 7;
  };
  EXPECT_EQ(RunCommandLine({"--video", dir / "v.mp4", "--fps", "60", dir / "a.jpg"}, out, err,
                           *files, nullptr, nullptr, handOff),
            7);
  EXPECT_EQ(RunCommandLine({"--video", dir / "v.mp4", "--fps", "600", dir / "a.jpg"}, out, err,
                           *files, nullptr, nullptr, handOff),
            2);
  EXPECT_EQ(handedOn, 1);
  // H.264's largest frames, 139264 macroblocks, and the longest sides x264 takes.
  for (const char* size : {"8192x4320", "8704x4096", "16384x2176", "16384x2", "2x16384"}) {
    EXPECT_EQ(RunCommandLine({"--video", dir / "v.mp4", "--size", size, dir / "a.jpg"}, out, err,
                             *files, nullptr, nullptr, handOff),
              7)
        << size;
  }
  EXPECT_EQ(handedOn, 6);
  EXPECT_EQ(testing::FolderEntries(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  WriteFile(dir / "--odd.jpg", MakeJpeg());
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const int status = Run({"--", "--odd.jpg"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(out.str(), "1 фотографий добавлено в презентацию my.psh\n");
}

// Says which paths are folders and records the folder a run opens, where it stops.
class RecordingFileSystem final : public FileSystem {
 public:
  explicit RecordingFileSystem(std::string folder) : folder_(std::move(folder)) {}
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    opened = path;
    throw FolderError("stop");
  }
  bool IsFolder(const std::string& path) override { return path == folder_; }

  std::string opened;

 private:
  std::string folder_;
};

// Written with backslashes, run with the host's separator.
std::string OnThisHost(std::string path) {
  std::replace(path.begin(), path.end(), '\\', kPathSeparator);
  return path;
}

struct FolderPathCase {
  const char* path;
  bool isFolder;
  const char* opened;  // empty: the path itself
};

void PrintTo(const FolderPathCase& c, std::ostream* out) {
  *out << c.path;
}

class FolderPathTest : public ::testing::TestWithParam<FolderPathCase> {};

// A folder given as PATH is that very folder, a drive's root included; a photo's folder is
// the text before its last separator, so a photo in a drive's root means the drive's
// current folder.
TEST_P(FolderPathTest, OpensTheFolderMeant) {
  const std::string path = OnThisHost(GetParam().path);
  RecordingFileSystem files(GetParam().isFolder ? path : std::string());
  std::ostringstream out, err;
  EXPECT_EQ(RunCommandLine({path}, out, err, files), 1);
  EXPECT_EQ(files.opened, *GetParam().opened ? OnThisHost(GetParam().opened) : path);
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderPathTest,
                         ::testing::Values(FolderPathCase{"Y:\\", true, ""},
                                           FolderPathCase{"Y:\\Trip\\", true, ""},
                                           FolderPathCase{"Y:\\Trip", true, ""},
                                           FolderPathCase{"\\\\server\\share\\Trip", true, ""},
                                           FolderPathCase{"\\\\server\\share\\", true, ""},
                                           FolderPathCase{"\\", true, ""},
                                           FolderPathCase{"Y:", true, ""},
                                           FolderPathCase{"Trip", true, ""},
                                           FolderPathCase{"C:\\photo.jpg", false, "C:"},
                                           FolderPathCase{"\\photo.jpg", false, "\\"},
                                           FolderPathCase{"Y:\\Trip\\a.jpg", false, "Y:\\Trip"}));

}  // namespace
}  // namespace merovane
