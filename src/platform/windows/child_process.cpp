#include "merovane/platform/child_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "merovane/platform/ansi_text.h"
#include "unique_handle.h"

namespace merovane {
namespace {

using windows_detail::UniqueHandle;

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE input, HANDLE output)
      : process_(process), input_(input), output_(output) {}
  ~WindowsChild() override {
    CloseInput();
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      Kill();
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
  }

  std::optional<std::string> ReadLine() override {
    for (;;) {
      const std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!::ReadFile(output_.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) {
        if (buffered_.empty()) return std::nullopt;
        return std::exchange(buffered_, std::string());
      }
      buffered_.append(chunk, got);
    }
  }

  void CloseInput() override {
    const std::lock_guard lock(mutex_);
    input_.Close();
  }

  int Wait() override {
    ::WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

  void Kill() override {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0)
      ::TerminateProcess(process_.get(), 1);
  }

 private:
  UniqueHandle process_;
  std::mutex mutex_;  // input_
  UniqueHandle input_;
  UniqueHandle output_;
  std::string buffered_;
};

std::wstring FromUtf8(const std::string& text) {
  return Widen(text, CP_UTF8);
}

}  // namespace

std::wstring QuotedCommandLineArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L'"';
}

std::unique_ptr<ChildProcess> StartChildProcess(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  const std::wstring path = FromUtf8(program);
  std::wstring line = QuotedCommandLineArgument(path);
  for (const std::string& argument : arguments)
    line += L' ' + QuotedCommandLineArgument(FromUtf8(argument));

  // Only the child's own ends are inherited, and only by it: the handle list names them.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  if (!::CreatePipe(&inputRead, &inputWrite, &inherited, 0))
    throw std::runtime_error("A pipe cannot be made");
  UniqueHandle childInput(inputRead), ourInput(inputWrite);
  if (!::CreatePipe(&outputRead, &outputWrite, &inherited, 0))
    throw std::runtime_error("A pipe cannot be made");
  UniqueHandle ourOutput(outputRead), childOutput(outputWrite);
  ::SetHandleInformation(ourInput.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(ourOutput.get(), HANDLE_FLAG_INHERIT, 0);
  UniqueHandle nowhere(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput.get();
  startup.StartupInfo.hStdOutput = childOutput.get();
  startup.StartupInfo.hStdError = nowhere.get();
  HANDLE handles[] = {childInput.get(), childOutput.get(), nowhere.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
      ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                  sizeof handles, nullptr, nullptr)) {
    startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION started{};
  const BOOL made = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                     nullptr, nullptr, &startup.StartupInfo, &started);
  const DWORD error = ::GetLastError();
  if (startup.lpAttributeList) ::DeleteProcThreadAttributeList(list);
  if (!made) {
    throw std::runtime_error(Narrow(path) + " cannot be started" +
                             (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                                  ? ": it is not there"
                                  : ": error " + std::to_string(error)));
  }
  ::CloseHandle(started.hThread);
  return std::make_unique<WindowsChild>(started.hProcess, ourInput.Release(), ourOutput.Release());
}

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash);
  return Narrow(path, CP_UTF8);
}

}  // namespace merovane
