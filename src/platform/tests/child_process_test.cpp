#include "merovane/platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace merovane {
namespace {

std::string EchoProgram() {
#ifdef _WIN32
  return ProgramFolder() + "\\echo-arguments.exe";
#else
  return ProgramFolder() + "/echo-arguments";
#endif
}

std::vector<std::string> AllLines(ChildProcess& child) {
  std::vector<std::string> lines;
  while (const std::optional<std::string> line = child.ReadLine()) lines.push_back(*line);
  return lines;
}

// Each argument reaches the program whole, whatever it holds: nothing in a name can add an
// argument or take one away.
TEST(ChildProcessTest, EveryArgumentArrivesWhole) {
  const std::vector<std::string> arguments = {
      "plain",
      "with space",
      "",
      "\"quoted\"",
      "a\"b",
      "trailing\\",
      "two trailing\\\\",
      "back\\\"slash quote",
      "C:\\Photos\\",
      "\\\\server\\share\\a b.mp4",
      "--video",
      "tab\there",
      "\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f.mp3",  // Cyrillic
      "x\" --size 2x2 \"y",
  };
  const auto child = StartChildProcess(EchoProgram(), arguments);
  std::vector<std::string> expected;
  for (const std::string& argument : arguments) expected.push_back("[" + argument + "]");
  EXPECT_EQ(AllLines(*child), expected);
  EXPECT_EQ(child->Wait(), 0);
}

TEST(ChildProcessTest, TheExitCodeComesThrough) {
  for (const int code : {0, 1, 42, 255}) {
    const auto child = StartChildProcess(EchoProgram(), {"--exit", std::to_string(code)});
    AllLines(*child);
    EXPECT_EQ(child->Wait(), code);
  }
}

TEST(ChildProcessTest, ClosingItsInputEndsItsWait) {
  const auto child = StartChildProcess(EchoProgram(), {"--wait-input"});
  EXPECT_EQ(child->ReadLine(), std::optional<std::string>("[--wait-input]"));
  child->CloseInput();
  EXPECT_EQ(child->ReadLine(), std::optional<std::string>("input ended"));
  EXPECT_EQ(child->ReadLine(), std::nullopt);
  EXPECT_EQ(child->Wait(), 7);
}

TEST(ChildProcessTest, KillEndsItFromAnotherThreadAndDroppingOneEndsIt) {
  {
    const auto child = StartChildProcess(EchoProgram(), {"--forever"});
    EXPECT_EQ(child->ReadLine(), std::optional<std::string>("[--forever]"));
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      child->Kill();
    });
    EXPECT_EQ(child->ReadLine(), std::nullopt) << "its output closes as it ends";
    killer.join();
    EXPECT_NE(child->Wait(), 0);
  }
  // Dropped while running: killed and waited for, not left behind.
  const auto started = std::chrono::steady_clock::now();
  StartChildProcess(EchoProgram(), {"--forever"}).reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ChildProcessTest, AProgramThatIsNotThereIsNamed) {
  const std::string missing = ProgramFolder() + "/no-such-program";
  try {
    StartChildProcess(missing, {});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-program cannot be started"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace merovane
