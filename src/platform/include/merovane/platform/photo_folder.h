#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace merovane {

struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A file being written. Nothing of it is visible under its final name until Commit()
// returns; destroying it uncommitted throws the partial file away.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void Write(std::string_view bytes) = 0;  // throws IoError
  virtual void Commit() = 0;                       // throws IoError
};

// One folder of photos, opened once; every name is relative to it.
class PhotoFolder {
 public:
  virtual ~PhotoFolder() = default;

  // The names of the photos, in the order the show lists them.
  virtual std::vector<std::string> ListPhotos() = 0;

  // Width and height from the photo's header; throws PictureError.
  virtual PictureSize ReadPictureSize(const std::string& name) = 0;

  // Starts replacing `name` in this folder; throws IoError when it may not be replaced.
  virtual std::unique_ptr<OutputFile> CreateOutput(const std::string& name) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Empty `path` means the current folder. Throws FolderError naming the folder.
  virtual std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) = 0;

  virtual bool IsFolder(const std::string& path) = 0;
};

// The host's own file system.
std::unique_ptr<FileSystem> MakeSystemFileSystem();

// The host's path separator: the backslash on Windows, the slash elsewhere.
extern const char kPathSeparator;

}  // namespace merovane
