#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "merovane/form/preview.h"
#include "merovane/platform/child_process.h"
#include "merovane/show/show.h"

namespace merovane::form {

// Where "Save video..." writes and how. Paths are UTF-8, which holds any name a dialog
// gives (the video program takes them so on every system).
struct VideoRequest {
  std::string path;
  VideoSize size;
  std::string music;  // empty for none
  bool operator==(const VideoRequest&) const = default;
};

// The show file a run of the window wrote for `show`, and the video's default beside it, as
// the engine names them (the system's ANSI code page on Windows).
std::string ShowFilePath(const Show& show);
std::string DefaultVideoPath(const Show& show);

// Writes a show's video. Told after each frame of frames done of all, `progress` returns
// false to stop; the writer then returns false, leaving nothing under the request's name.
// Throws the error a user is to see. Called on a thread of the save's own.
class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  virtual bool Write(const Show& show, const VideoRequest& request,
                     const std::function<bool(std::int64_t, std::int64_t)>& progress) = 0;
  // From any thread, during Write: stop as soon as may be, not only at the next frame.
  virtual void Interrupt() {}
  // From any thread, during Write: end now, for a writer that did not stop when asked.
  virtual void Abort() {}
};

// One video being saved, on a thread of its own. `onChange` is called on that thread after
// each frame and at the end; it must only wake the window. Dropping the save cancels it and
// waits for its end.
class VideoSave {
 public:
  // How long a dropped save may take to stop before its writer is aborted: the window that
  // drops it is closing and waits that long at most. A program stops at its next frame; one
  // still blocked then (on a share that does not answer) is ended, and the temporary it
  // leaves is taken away by the next render into that folder.
  static constexpr std::chrono::seconds kStopWait{3};

  VideoSave(VideoWriter& writer, Show show, VideoRequest request, std::function<void()> onChange);
  ~VideoSave();
  VideoSave(const VideoSave&) = delete;
  VideoSave& operator=(const VideoSave&) = delete;

  // Seen by the writer at its next frame.
  void Cancel();
  bool cancelled() const { return cancel_.load(); }
  std::int64_t done() const { return done_.load(); }
  std::int64_t total() const { return total_.load(); }
  bool ended() const { return ended_.load(); }
  // Once ended: the error that ended it, if one did (none when cancelled).
  std::exception_ptr TakeError();

 private:
  VideoWriter& writer_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  std::exception_ptr error_;
  std::thread thread_;
};

// What the window's hidden option of the video program writes on its standard output, a
// line at a time, and what ends its run.
namespace video_protocol {
// Given before the show file: the run reports as below, and stops, taking away what it was
// writing, once its standard input ends or a line arrives there.
inline constexpr std::string_view kOption = "--progress-for-window";
// "frames 12 330": frames done of all, after each frame.
inline constexpr std::string_view kFrames = "frames";
// "error The photo ... cannot be read.": the text a user is to see, on one line.
inline constexpr std::string_view kError = "error";
// "done 330": the video is complete under its name.
inline constexpr std::string_view kDone = "done";
}  // namespace video_protocol

// How a child process is started (tests start fakes).
using ChildStarter = std::function<std::unique_ptr<ChildProcess>(
    const std::string& program, const std::vector<std::string>& arguments)>;

// Writes the video through the video program, a process of its own, rendering the show
// file the run wrote. `program` is its path in UTF-8. `toUtf8` turns the engine's names into
// UTF-8 (on Windows from the ANSI code page).
class ChildVideoWriter final : public VideoWriter {
 public:
  ChildVideoWriter(std::string program, std::function<std::string(const std::string&)> toUtf8,
                   ChildStarter start = StartChildProcess);
  bool Write(const Show& show, const VideoRequest& request,
             const std::function<bool(std::int64_t, std::int64_t)>& progress) override;
  void Interrupt() override;
  void Abort() override;

  // The video program's arguments for a request.
  std::vector<std::string> Arguments(const Show& show, const VideoRequest& request) const;

 private:
  std::string program_;
  std::function<std::string(const std::string&)> toUtf8_;
  ChildStarter start_;
  std::mutex mutex_;
  ChildProcess* child_ = nullptr;  // during Write
  bool interrupted_ = false;
};

}  // namespace merovane::form
