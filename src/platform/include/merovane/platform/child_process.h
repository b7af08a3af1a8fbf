#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace merovane {

// A program started with its standard input and output as pipes of ours and its standard
// error discarded. Dropping it closes its input and, if it is still running, kills it and
// waits for its end.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // The next line it wrote, without its line end ("\n" or "\r\n"); nothing once its output
  // has closed. Blocks.
  virtual std::optional<std::string> ReadLine() = 0;
  // Its standard input ends, as when it is read to the end. From any thread.
  virtual void CloseInput() = 0;
  // Waits for its end: its exit code (on POSIX, 128 plus the signal that ended it).
  virtual int Wait() = 0;
  // Ends it at once. From any thread.
  virtual void Kill() = 0;
};

// `program` (a path) and `arguments` are UTF-8; each argument reaches the program whole,
// whatever spaces or quotes it holds. Throws, naming the program, when it cannot be started.
std::unique_ptr<ChildProcess> StartChildProcess(const std::string& program,
                                                const std::vector<std::string>& arguments);

#ifdef _WIN32
// One argument quoted so that the C runtime's parsing of a command line gives it back whole:
// in quotes, the backslashes before a quote doubled and the quote escaped.
std::wstring QuotedCommandLineArgument(const std::wstring& argument);
#endif

// The folder of this program's own file, in UTF-8.
std::string ProgramFolder();

}  // namespace merovane
