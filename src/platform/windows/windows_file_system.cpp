// The photo folder on Windows. Names cross the interface in the system's ANSI code page,
// as the slide-show program reads them from the show file; inside, every call uses the
// wide API so that a name the code page cannot hold is seen and refused, not mangled.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "merovane/platform/ansi_text.h"
#include "merovane/platform/buffered_output.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/platform/photo_names.h"
#include "unique_handle.h"

namespace merovane {

const char kPathSeparator = '\\';

namespace {

using windows_detail::UniqueHandle;

class UniqueFind {
 public:
  explicit UniqueFind(HANDLE find) : find_(find) {}
  ~UniqueFind() {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
  }
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  HANDLE get() const { return find_; }
  explicit operator bool() const { return find_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE find_;
};

[[noreturn]] void ThrowIoError(DWORD code) {
  throw IoError(static_cast<int>(code));
}
[[noreturn]] void ThrowLastError() {
  ThrowIoError(::GetLastError());
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L'\\' + name;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What the picture layer reads by: the text after the last dot, lower-cased.
void CheckPictureExtension(const std::string& name) {
  const std::size_t dot = name.find_last_of(".\\");
  const std::string extension = dot == std::string::npos || name[dot] != '.'
                                    ? std::string()
                                    : LowerAscii(name.substr(dot + 1));
  // A short-name match brings names such as photo.jpgx, whose short name ends in .JPG.
  if (extension != "jpg" && extension != "jpeg")
    throw PictureError("Unknown picture file extension (." + extension + ")");
}

// Hidden, and unlike anything a user would name a file: ".my.psh.<16 hex digits>.tmp".
constexpr std::size_t kTemporaryHexDigits = 16;

std::wstring TemporaryPrefix(const std::wstring& finalName) {
  return L"." + finalName + L".";
}

bool IsTemporaryName(std::wstring_view name, const std::wstring& finalName) {
  const std::wstring prefix = TemporaryPrefix(finalName);
  constexpr std::wstring_view suffix = L".tmp";
  if (name.size() != prefix.size() + kTemporaryHexDigits + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  for (const wchar_t c : name.substr(prefix.size(), kTemporaryHexDigits)) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

std::wstring NewTemporaryName(const std::wstring& finalName) {
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::random_device entropy;
  std::wstring name = TemporaryPrefix(finalName);
  for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) name += kHex[entropy() % 16];
  return name + L".tmp";
}

// Directories, hidden and system files are not photos of the show, whatever their names.
constexpr DWORD kLeftOutAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

class WindowsOutputFile final : public BufferedOutputFile {
 public:
  WindowsOutputFile(const std::wstring& folder, std::wstring finalName)
      : folder_(folder), finalName_(std::move(finalName)) {
    const std::wstring finalPath = Join(folder_, finalName_);
    // Read-only means refused for everyone, as Windows itself refuses to open it for
    // writing; asked first because an administrator's Wine would open it all the same.
    const DWORD oldAttributes = ::GetFileAttributesW(finalPath.c_str());
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY) != 0)
      ThrowIoError(ERROR_ACCESS_DENIED);
    // Held until the new show takes the name: meanwhile other programs may read the old
    // show but not write it. A show open in another program fails here (32), as does a
    // read-only one or a folder of that name (5), before anything is written.
    existing_ = UniqueHandle(::CreateFileW(finalPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD keptAttributes = FILE_ATTRIBUTE_ARCHIVE;
    if (existing_) {
      if (oldAttributes != INVALID_FILE_ATTRIBUTES) keptAttributes = oldAttributes;
    } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
      ThrowIoError(error);
    }
    finalAttributes_ = keptAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (finalAttributes_ == 0) finalAttributes_ = FILE_ATTRIBUTE_NORMAL;
    CreateTemporary();
  }

  ~WindowsOutputFile() override {
    if (!committed_ && !temporaryPath_.empty()) {
      file_.Close();
      ::DeleteFileW(temporaryPath_.c_str());
    }
  }

  void Commit() override {
    Flush();
    // On disk before it takes the show's name, so a crash leaves the old show or the new.
    if (!::FlushFileBuffers(file_.get())) ThrowLastError();
    // No longer hidden: the show keeps the attributes the old one had.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = finalAttributes_;
    if (!::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic))
      ThrowLastError();
    if (!file_.Close()) ThrowLastError();
    existing_.Close();
    // A rename within the folder that replaces the old show in one step. ReplaceFile is
    // not used: one of its failures leaves no file under the name at all.
    if (!::MoveFileExW(temporaryPath_.c_str(), Join(folder_, finalName_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      ThrowLastError();
    committed_ = true;
  }

 private:
  void CreateTemporary() {
    for (int attempt = 0;; ++attempt) {
      const std::wstring path = Join(folder_, NewTemporaryName(finalName_));
      // No sharing of delete: the next listing's clean-up cannot take it while we write.
      UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (file) {
        file_ = std::move(file);
        temporaryPath_ = path;
        return;
      }
      const DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 8) continue;
      ThrowIoError(error);
    }
  }

  void WriteAll(const char* data, std::size_t size) override {
    while (size > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), data, chunk, &written, nullptr)) ThrowLastError();
      if (written == 0) ThrowIoError(ERROR_DISK_FULL);
      data += written;
      size -= written;
    }
  }

  std::wstring folder_;
  std::wstring finalName_;
  std::wstring temporaryPath_;
  UniqueHandle existing_;
  UniqueHandle file_;
  DWORD finalAttributes_ = FILE_ATTRIBUTE_NORMAL;
  bool committed_ = false;
};

class WindowsPhotoFolder final : public PhotoFolder {
 public:
  explicit WindowsPhotoFolder(std::wstring folder) : folder_(std::move(folder)) {}

  std::vector<std::string> ListPhotos() override {
    // The system's own wildcard rules: any case, and short names too (photo.jpgx matches
    // as PHOTO~1.JPG); the attribute filter is ours to apply.
    std::vector<std::string> names;
    ForEachEntry(L"*.jpg", [&](const WIN32_FIND_DATAW& entry) {
      if ((entry.dwFileAttributes & kLeftOutAttributes) != 0) return;
      const std::wstring_view name = entry.cFileName;
      std::optional<std::string> ansi = ExactAnsi(name);
      if (!ansi) {
        throw PictureError("The name of photo \"" + Narrow(name) +
                           "\" cannot be written in the system's code page " +
                           std::to_string(::GetACP()) + "; rename the photo");
      }
      names.push_back(std::move(*ansi));
    });
    // On NTFS this is the order of the search itself; on the FAT and exFAT of camera cards
    // it gives that same order.
    SortInFolderOrder(names);
    RemoveAbandonedTemporaries();
    return names;
  }

  PictureSize ReadPictureSize(const std::string& name) override {
    CheckPictureExtension(name);
    // Others may go on reading the photo, but one that is being written fails to open.
    UniqueHandle file(::CreateFileW(Join(folder_, Widen(name)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!file) throw PictureError("Cannot open file " + name);
    const HANDLE handle = file.get();
    return reader_.Read([handle, &name](std::uint64_t offset, unsigned char* buffer,
                                        std::size_t size) -> std::size_t {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
      if (::ReadFile(handle, buffer, wanted, &got, &at)) return got;
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      throw PictureError("Cannot read file " + name);
    });
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name) override {
    const std::wstring wideName = Widen(name);
    auto output = std::make_unique<WindowsOutputFile>(folder_, wideName);
    outputNames_.push_back(wideName);  // the next listing clears what killed runs left of it
    return output;
  }

 private:
  template <typename Use>
  void ForEachEntry(const std::wstring& pattern, const Use& use) {
    WIN32_FIND_DATAW entry;
    UniqueFind find(::FindFirstFileW(Join(folder_, pattern).c_str(), &entry));
    if (!find) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
      ThrowIoError(error);
    }
    do {
      use(entry);
    } while (::FindNextFileW(find.get(), &entry));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) ThrowIoError(error);
  }

  // A temporary that a run still writes is open without delete sharing, so deleting it
  // fails and it stays; one left by a run that was killed goes.
  void RemoveAbandonedTemporaries() {
    for (const std::wstring& output : outputNames_) {
      std::vector<std::wstring> abandoned;
      ForEachEntry(TemporaryPrefix(output) + L"*.tmp", [&](const WIN32_FIND_DATAW& entry) {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            IsTemporaryName(entry.cFileName, output))
          abandoned.emplace_back(entry.cFileName);
      });
      for (const std::wstring& name : abandoned) ::DeleteFileW(Join(folder_, name).c_str());
    }
  }

  std::wstring folder_;
  std::vector<std::wstring> outputNames_;
  JpegHeaderReader reader_;
};

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    const std::string folder = path.empty() ? "." : path;
    // Made absolute now, as changing into it would: "C:" is drive C's current folder,
    // "\" the current drive's root.
    const std::wstring wide = Widen(folder);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
      full.resize(length);
      length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    }
    DWORD error = length == 0 ? ::GetLastError() : ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) {
      full.resize(length);
      const DWORD attributes = ::GetFileAttributesW(full.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = ::GetLastError();
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_PATH_NOT_FOUND;
      }
    }
    if (error != ERROR_SUCCESS) {
      throw FolderError("Cannot open folder \"" + folder +
                        "\": " + IoErrorText(static_cast<int>(error)));
    }
    return std::make_unique<WindowsPhotoFolder>(std::move(full));
  }

  bool IsFolder(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  return std::make_unique<WindowsFileSystem>();
}

}  // namespace merovane
