#include "merovane/form/video_save.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <utility>

#include "merovane/platform/photo_folder.h"
#include "merovane/show/show_file.h"

namespace merovane::form {
namespace {

std::string InFolder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != kPathSeparator && path.back() != '/')
    path.push_back(kPathSeparator);
  path += name;
  return path;
}

std::optional<std::int64_t> NumberOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "word rest": the rest, when the line begins with the word.
std::optional<std::string_view> After(std::string_view line, std::string_view word) {
  if (line == word) return std::string_view();
  if (line.size() > word.size() && line.starts_with(word) && line[word.size()] == ' ')
    return line.substr(word.size() + 1);
  return std::nullopt;
}

}  // namespace

std::string ShowFilePath(const Show& show) {
  return InFolder(show.folder, kShowFileName);
}

std::string DefaultVideoPath(const Show& show) {
  return InFolder(show.folder, kVideoFileName);
}

VideoSave::VideoSave(VideoWriter& writer, Show show, VideoRequest request,
                     std::function<void()> onChange)
    : writer_(writer) {
  thread_ = std::thread(
      [this, show = std::move(show), request = std::move(request), onChange = std::move(onChange)] {
        try {
          writer_.Write(show, request, [this, &onChange](std::int64_t done, std::int64_t total) {
            done_ = done;
            total_ = total;
            onChange();
            return !cancel_.load();
          });
        } catch (...) {
          // Once cancelled, how the writer ended is of no interest to the user.
          if (!cancel_.load()) {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
          }
        }
        {
          const std::lock_guard lock(mutex_);
          ended_ = true;
        }
        endedChanged_.notify_all();
        onChange();
      });
}

VideoSave::~VideoSave() {
  Cancel();
  {
    std::unique_lock lock(mutex_);
    // A writer that does not stop when asked is ended, so that the window can close.
    if (!endedChanged_.wait_for(lock, kStopWait, [this] { return ended_.load(); })) {
      lock.unlock();
      writer_.Abort();
    }
  }
  thread_.join();
}

void VideoSave::Cancel() {
  cancel_ = true;
  writer_.Interrupt();
}

std::exception_ptr VideoSave::TakeError() {
  const std::lock_guard lock(mutex_);
  return std::exchange(error_, nullptr);
}

ChildVideoWriter::ChildVideoWriter(std::string program,
                                   std::function<std::string(const std::string&)> toUtf8,
                                   ChildStarter start)
    : program_(std::move(program)), toUtf8_(std::move(toUtf8)), start_(std::move(start)) {}

std::vector<std::string> ChildVideoWriter::Arguments(const Show& show,
                                                     const VideoRequest& request) const {
  std::vector<std::string> arguments{
      "--video", request.path, "--size",
      std::to_string(request.size.width) + "x" + std::to_string(request.size.height)};
  if (!request.music.empty()) {
    arguments.emplace_back("--music");
    arguments.push_back(request.music);
  }
  arguments.emplace_back(video_protocol::kOption);
  std::string showFile = toUtf8_(ShowFilePath(show));
  // A show whose folder begins with a dash is not taken for an option.
  if (showFile.starts_with('-')) showFile.insert(0, std::string{'.', kPathSeparator});
  arguments.push_back(std::move(showFile));
  return arguments;
}

bool ChildVideoWriter::Write(const Show& show, const VideoRequest& request,
                             const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  std::unique_ptr<ChildProcess> child = start_(program_, Arguments(show, request));
  {
    const std::lock_guard lock(mutex_);
    child_ = child.get();
    interrupted_ = false;
  }
  struct Forget {
    ChildVideoWriter& writer;
    ~Forget() {
      const std::lock_guard lock(writer.mutex_);
      writer.child_ = nullptr;
    }
  } forget{*this};

  bool stopped = false;
  bool done = false;
  std::optional<std::string> error;
  while (const std::optional<std::string> line = child->ReadLine()) {
    if (const auto frames = After(*line, video_protocol::kFrames)) {
      const std::size_t space = frames->find(' ');
      const auto doneFrames = NumberOf(frames->substr(0, space));
      const auto total =
          space == std::string_view::npos ? std::nullopt : NumberOf(frames->substr(space + 1));
      if (doneFrames && total && !stopped && !progress(*doneFrames, *total)) {
        stopped = true;
        child->CloseInput();
      }
    } else if (const auto text = After(*line, video_protocol::kError)) {
      error = std::string(*text);
    } else if (After(*line, video_protocol::kDone)) {
      done = true;
    }
  }
  const int code = child->Wait();
  bool interrupted = false;
  {
    const std::lock_guard lock(mutex_);
    interrupted = interrupted_;
  }
  if (done && code == 0) return true;
  if (stopped || interrupted) return false;
  if (error) throw std::runtime_error(*error);
  throw std::runtime_error("The video program ended without writing the video (exit code " +
                           std::to_string(code) + ")");
}

void ChildVideoWriter::Interrupt() {
  const std::lock_guard lock(mutex_);
  interrupted_ = true;
  if (child_) child_->CloseInput();
}

void ChildVideoWriter::Abort() {
  const std::lock_guard lock(mutex_);
  if (child_) child_->Kill();
}

}  // namespace merovane::form
