/*
 * Feeds fuzz bytes to RunCommandLine as NUL-separated arguments and checks what comes out. A file
 * system whose folders never open and a video callback that only counts its calls limit how far a
 * run can get, so at most one of them may be reached. The exit code then decides which output
 * rules must hold. A usage error gives a reason, a blank line and the --help text on standard
 * error. A success gives only the usage, the version or one hand-off. A failure gives only the
 * folder's error.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "merovane/cli/command_line.h"
#include "merovane/platform/errors.h"

namespace merovane::fuzzing {
namespace {

// Every folder is there and none opens: a run gets as far as its first file system call.
class UnopenableFileSystem final : public FileSystem {
 public:
  // Counts the attempt before throwing, so the check can tell a run that reached the file system
  // from one that stopped earlier.
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    ++opened;
    throw FolderError("Cannot open folder \"" + path + "\": File not found");
  }
  // Only paths ending in "folder" are taken as folders, so fuzzed arguments can reach the
  // folder-opening step without any real disk.
  bool IsFolder(const std::string& path) override { return path.ends_with("folder"); }

  int opened = 0;
};

// The usage text, as --help prints it.
const std::string& Usage() {
  // Built once, by running --help against this same kind of file system, so the expected text
  // always matches the real usage output.
  static const std::string usage = [] {
    UnopenableFileSystem files;
    std::ostringstream out, err;
    RunCommandLine({"--help"}, out, err, files);
    return out.str();
  }();
  return usage;
}

// What reaches the terminal holds no byte it would act on: only line breaks of its own.
bool HoldsControlByte(std::string_view text) {
  // Tab, carriage return, escape and DEL all count here; '\n' is the only byte below 0x20 that is
  // allowed.
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f;
  });
}

void Expect(bool condition, const std::string& what, const std::string& out,
            const std::string& err) {
  if (!condition) throw CheckFailure(what + "; out: \"" + out + "\", err: \"" + err + "\"");
}

}  // namespace

void CheckCommandLine(const std::uint8_t* data, std::size_t size) {
  // Starts with one empty argument, and every NUL byte opens a new one, so "a\0\0b" gives "a", ""
  // and "b".
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  // Empty input means no arguments at all, not one empty argument.
  if (size == 0) arguments.clear();

  UnopenableFileSystem files;
  int handedOff = 0;
  std::ostringstream outStream, errStream;
  // The hand-off counts its calls and reports success without starting any video.
  const int code = RunCommandLine(arguments, outStream, errStream, files, nullptr, nullptr, [&] {
    ++handedOff;
    return kExitSuccess;
  });
  const std::string out = outStream.str(), err = errStream.str();
  bool videoNamed = false;
  for (const std::string& argument : arguments)
    videoNamed = videoNamed || argument == "--video" || argument.starts_with("--video=");

  Expect(handedOff == 0 || videoNamed, "handed on as a video run without --video", out, err);
  // Opening a folder and handing off are one step each, so a run that reaches both, or either one
  // twice, breaks this.
  Expect(handedOff + files.opened <= 1, "a run went further than one step", out, err);
  switch (code) {
    case kExitUsage:
      Expect(out.empty(), "a usage error wrote to standard output", out, err);
      // 14 is the length of "merovane-cli: " and 2 is the blank line, so the reason must hold at
      // least one byte.
      Expect(err.starts_with("merovane-cli: ") && err.ends_with("\n\n" + Usage()) &&
                 err.size() > 14 + 2 + Usage().size(),
             "a usage error without its reason and the usage", out, err);
      Expect(files.opened == 0 && handedOff == 0, "a usage error after the run began", out, err);
      // Cuts off the usage text and the blank line before it, leaving the prefix and the reason,
      // which must fit on one line.
      Expect(!HoldsControlByte(err) &&
                 err.substr(0, err.size() - Usage().size() - 2).find('\n') == std::string::npos,
             "a usage error's reason with a control byte", out, err);
      break;
    case kExitSuccess:
      Expect(err.empty(), "a run that succeeded wrote to standard error", out, err);
      Expect(handedOff == 1 || out == Usage() || out == "merovane-cli " MEROVANE_VERSION "\n",
             "success without the usage, the version or a video run", out, err);
      Expect(files.opened == 0, "succeeded in a folder that does not open", out, err);
      break;
    case kExitFailure:
      // Exit code 1 is accepted only when the folder was tried once and its error, ending in a
      // period and a line break, is the only output.
      Expect(out.empty() && files.opened == 1 && err.starts_with("Cannot open folder \"") &&
                 err.ends_with(".\n"),
             "a failure other than the folder's", out, err);
      // The error must be a single line: its only '\n' is its last byte.
      Expect(!HoldsControlByte(err) && err.find('\n') == err.size() - 1,
             "a failure's text with a control byte", out, err);
      break;
    default:
      // Any exit code other than these three fails the check.
      Expect(false, "exit code " + std::to_string(code), out, err);
  }
}

}  // namespace merovane::fuzzing
