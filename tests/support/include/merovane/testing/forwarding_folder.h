#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "merovane/platform/photo_folder.h"

namespace merovane::testing {

// A folder that passes every call on to another; a test double overrides what it changes.
class ForwardingFolder : public PhotoFolder {
 public:
  explicit ForwardingFolder(std::unique_ptr<PhotoFolder> real) : real_(std::move(real)) {}

  std::vector<std::string> ListPhotos() override { return real_->ListPhotos(); }
  PictureSize ReadPictureSize(const std::string& name) override {
    return real_->ReadPictureSize(name);
  }
  std::unique_ptr<OutputFile> CreateOutput(const std::string& name) override {
    return real_->CreateOutput(name);
  }

 protected:
  PhotoFolder& real() { return *real_; }

 private:
  std::unique_ptr<PhotoFolder> real_;
};

// Another file system's folders, each wrapped by `wrap` as it is opened.
class WrappingFileSystem final : public FileSystem {
 public:
  using Wrap = std::function<std::unique_ptr<PhotoFolder>(std::unique_ptr<PhotoFolder>)>;

  WrappingFileSystem(std::unique_ptr<FileSystem> real, Wrap wrap)
      : real_(std::move(real)), wrap_(std::move(wrap)) {}

  std::unique_ptr<PhotoFolder> OpenFolder(const std::string& path) override {
    return wrap_(real_->OpenFolder(path));
  }
  bool IsFolder(const std::string& path) override { return real_->IsFolder(path); }

 private:
  std::unique_ptr<FileSystem> real_;
  Wrap wrap_;
};

// Wraps each folder of `real` in a `FolderDouble`, made from the real folder and `args`.
template <class FolderDouble, class... Args>
WrappingFileSystem WrapFolders(std::unique_ptr<FileSystem> real, Args... args) {
  return WrappingFileSystem(std::move(real), [=](std::unique_ptr<PhotoFolder> folder) {
    return std::make_unique<FolderDouble>(std::move(folder), args...);
  });
}

}  // namespace merovane::testing
