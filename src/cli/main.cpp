#include <iostream>
#include <string>
#include <vector>

#include "merovane/cli/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto files = merovane::MakeSystemFileSystem();
  const int status = merovane::RunCommandLine(arguments, std::cout, std::cerr, *files);
  std::cout.flush();
  return std::cout.good() ? status : merovane::kExitFailure;
}
