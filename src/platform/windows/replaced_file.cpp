// The video's temporary on Windows: the show's own output's rules (a dot name with 16 hex
// digits beside the target, held open without delete sharing while written, flushed and
// renamed over the target in one step), for a file the muxer opens by name.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "merovane/platform/ansi_text.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/replaced_file.h"
#include "unique_handle.h"

namespace merovane {
namespace {

using windows_detail::UniqueHandle;

[[noreturn]] void ThrowLastError() {
  throw IoError(static_cast<int>(::GetLastError()));
}

constexpr std::size_t kHexDigits = 16;

std::wstring Prefix(const std::wstring& finalName) {
  return L"." + finalName + L".";
}

// ".NAME.<16 hex digits>.tmp", whatever NAME it was to take.
bool IsTemporary(std::wstring_view name) {
  constexpr std::wstring_view suffix = L".tmp";
  if (name.size() < 2 + 1 + kHexDigits + suffix.size() || name.front() != L'.' ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::size_t digits = name.size() - suffix.size() - kHexDigits;
  if (name[digits - 1] != L'.') return false;
  for (const wchar_t c : name.substr(digits, kHexDigits)) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

}  // namespace

struct ReplacedFile::State {
  std::wstring folder;  // with its separator, or empty for the current folder
  std::wstring finalName;
  std::wstring temporary;
  std::string temporaryUtf8;
  UniqueHandle existing;  // the target, held for writing until it is replaced
  UniqueHandle held;      // the temporary, open without delete sharing while it is written
  bool committed = false;

  ~State() {
    if (committed || temporary.empty()) return;
    held.Close();
    ::DeleteFileW(temporary.c_str());
  }
};

ReplacedFile::ReplacedFile(const std::string& path, [[maybe_unused]] ExitCleanup* cleanup) {
  const std::wstring wide = Widen(path);
  const std::size_t separator = wide.find_last_of(L"\\/:");
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.folder = separator == std::wstring::npos ? std::wstring() : wide.substr(0, separator + 1);
  s.finalName = separator == std::wstring::npos ? wide : wide.substr(separator + 1);
  if (s.finalName.empty()) throw IoError(windows_code::kAccessDenied);
  const std::wstring finalPath = s.folder + s.finalName;
  // The folder first, as the POSIX form opens it first: a missing one is named as such.
  if (!s.folder.empty()) {
    const DWORD folder = ::GetFileAttributesW(s.folder.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || (folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
      throw IoError(windows_code::kPathNotFound);
  }

  // A read-only file or a folder of that name is refused before anything is written, as is a
  // file another program holds open for writing (32).
  const DWORD attributes = ::GetFileAttributesW(finalPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    throw IoError(windows_code::kAccessDenied);
  s.existing = UniqueHandle(::CreateFileW(finalPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!s.existing) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) throw IoError(static_cast<int>(error));
  }

  // What killed runs left in the folder: a temporary still being written cannot be deleted.
  std::vector<std::wstring> abandoned;
  WIN32_FIND_DATAW entry;
  const HANDLE find = ::FindFirstFileW((s.folder + L".*.tmp").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporary(entry.cFileName))
        abandoned.emplace_back(entry.cFileName);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  for (const std::wstring& name : abandoned) ::DeleteFileW((s.folder + name).c_str());

  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::random_device entropy;
  for (int attempt = 0;; ++attempt) {
    std::wstring name = Prefix(s.finalName);
    for (std::size_t i = 0; i < kHexDigits; ++i) name += kHex[entropy() % 16];
    name += L".tmp";
    // Not hidden: the muxer opens it again to truncate, which Windows refuses for a hidden
    // file opened without the hidden attribute. Shared for reading and writing, as the muxer
    // writes it and reads it back to put the index in front.
    UniqueHandle file(::CreateFileW((s.folder + name).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      s.held = std::move(file);
      s.temporary = s.folder + name;
      break;
    }
    const DWORD error = ::GetLastError();
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 8) continue;
    throw IoError(static_cast<int>(error));
  }
  s.temporaryUtf8 = Narrow(s.temporary, CP_UTF8);
}

ReplacedFile::~ReplacedFile() = default;

const std::string& ReplacedFile::TemporaryPath() const {
  return state_->temporaryUtf8;
}

void ReplacedFile::Commit() {
  State& s = *state_;
  // On disk before it takes the name, so a crash leaves the old file or the whole new one.
  if (!::FlushFileBuffers(s.held.get())) ThrowLastError();
  if (!s.held.Close()) ThrowLastError();
  s.existing.Close();
  if (!::MoveFileExW(s.temporary.c_str(), (s.folder + s.finalName).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ThrowLastError();
  s.committed = true;
}

std::string Utf8FileName(const std::string& path) {
  return Narrow(Widen(path), CP_UTF8);
}

}  // namespace merovane
