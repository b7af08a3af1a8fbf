#include <iostream>
#include <string>
#include <vector>

#include "merovane/cli/command_line.h"

#ifdef _WIN32
#include <windows.h>

#include <sstream>

#include "windows_console.h"

// The result line is UTF-8 text and errors carry file names in the ANSI code page; a
// Windows console shows neither right as bytes, so both are handed over as text.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto files = merovane::MakeSystemFileSystem();
  std::ostringstream out, err;
  // Progress goes straight to a console, in ASCII; nowhere else.
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  const int status =
      merovane::RunCommandLine(arguments, out, err, *files, console ? &std::cerr : nullptr);
  const bool written = merovane::WriteStandardText(false, out.str(), CP_UTF8, std::cout);
  merovane::WriteStandardText(true, err.str(), CP_ACP, std::cerr);
  return written ? status : merovane::kExitFailure;
}
#else
#include <unistd.h>

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto files = merovane::MakeSystemFileSystem();
  // Progress only where someone watches: never into a file or a pipe.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  const int status = merovane::RunCommandLine(arguments, std::cout, std::cerr, *files,
                                              terminal ? &std::cerr : nullptr);
  std::cout.flush();
  return std::cout.good() ? status : merovane::kExitFailure;
}
#endif
