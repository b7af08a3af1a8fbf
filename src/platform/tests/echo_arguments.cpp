// What the child-process tests start: it prints its arguments, one a line, in UTF-8, then
// does what its first argument asks: "--exit N" ends with code N, "--wait-input" waits for
// its input's end (or a line) and says so, "--forever" waits to be killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

std::string Utf8(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  return text;
}

int Run(const std::vector<std::string>& arguments);

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  return Run(arguments);
}
#else
int Run(const std::vector<std::string>& arguments);

int main(int argc, char** argv) {
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif

int Run(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) std::printf("[%s]\n", argument.c_str());
  std::fflush(stdout);
  if (arguments.size() >= 2 && arguments[0] == "--exit") return std::atoi(arguments[1].c_str());
  if (!arguments.empty() && arguments[0] == "--wait-input") {
    std::cin.get();
    std::printf("input ended\n");
    return 7;
  }
  if (!arguments.empty() && arguments[0] == "--forever") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}
