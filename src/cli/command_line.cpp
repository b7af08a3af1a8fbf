#include "merovane/cli/command_line.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <charconv>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "merovane/cli/progress_line.h"
#include "merovane/platform/clock.h"
#include "merovane/show/generator.h"
#include "merovane/show/show_file_reader.h"
#include "merovane/text/text.h"

#ifdef MEROVANE_WITH_VIDEO
#include "merovane/render/renderer.h"
#include "merovane/video/video_file.h"
#endif

namespace merovane {
namespace {

constexpr const char* kUsage =
    "Usage: merovane-cli [OPTIONS] PATH\n"
    "       merovane-cli --video FILE.mp4 [OPTIONS] PATH\n"
    "       merovane-cli --video FILE.mp4 [VIDEO OPTIONS] SHOW.psh\n"
    "Writes my.psh, a ProShow slide show with one slide per JPEG photo, into the folder of\n"
    "PATH. PATH is any photo in that folder, or the folder itself.\n"
    "\n"
    "Options:\n"
    "  --delay TEXT    seconds each slide is shown, written as typed (default 10)\n"
    "  --zoom1 TEXT    zoom at the start of a slide, in percent (default 110)\n"
    "  --zoom2 TEXT    zoom at the end of a slide, in percent (default 200)\n"
    "  --random-zoom   end each slide at a random zoom between Zoom1 and Zoom2\n"
    "  --seed N        make the random choices from N (0 to 4294967295) rather than the\n"
    "                  time of day, so the same folder gives the same show again\n"
    "  --help          show this text\n"
    "  --version       show the program's version\n"
    "\n"
    "Video:\n"
    "  --video FILE    also render the show to the MP4 video FILE; where PATH is a show file\n"
    "                  (.psh), render that show and write nothing else\n"
    "  --size WxH      the video's size in pixels, even numbers (default 1440x1080)\n"
    "  --fps N         frames per second, 1 to 120 (default 30)\n"
    "  --quality N     x264's constant rate factor, 0 (lossless) to 51 (default 18)\n"
    "  --music FILE    music under the video, faded out with the last slide\n"
    "\n"
    "Zooms are read like the window's fields: leading digits count, the rest is ignored.\n"
    "An existing my.psh, or video FILE, is replaced only once the new one is complete.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VideoRequest {
  int width = 1440;
  int height = 1080;
  int fps = 30;
  int quality = 18;
  std::string music;
};

// The option library's words for the two mistakes it finds itself, in this program's words.
std::string UsageText(const CLI::ParseError& error) {
  const std::string text = error.what();
  constexpr std::string_view flagValue = " was given a disallowed flag override";
  constexpr std::string_view missing = ": 1 required TEXT missing";
  if (text.ends_with(flagValue))
    return "--" + text.substr(0, text.size() - flagValue.size()) + " takes no value";
  if (text.starts_with("--") && text.ends_with(missing))
    return text.substr(0, text.size() - missing.size()) + " needs a value";
  return text;
}

struct Options {
  ShowSettings settings;
  std::optional<std::uint32_t> seed;
  std::string path;
  bool help = false;
  bool version = false;
  std::optional<std::string> video;
  VideoRequest request;
  bool videoOptionGiven = false;
  bool forWindow = false;
};

template <class Number>
Number ParseNumber(const std::string& text, Number low, Number high, const std::string& complaint) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < low ||
      value > high)
    throw UsageError(complaint + ", not \"" + text + "\"");
  return value;
}

std::uint32_t ParseSeed(const std::string& text) {
  return ParseNumber<std::uint32_t>(text, 0, 4294967295u,
                                    "--seed takes a whole number from 0 to 4294967295");
}

// The video's largest frame: H.264's largest (level 6.2), 139264 macroblocks of 16 x 16
// pixels, with neither side over x264's own limit of 16384 pixels (the level alone would
// allow 16880). The encoder refuses the same.
constexpr int kMaxFrameMacroblocks = 139264;
constexpr int kMaxSide = 16384;

void ParseSize(const std::string& text, VideoRequest& request) {
  const std::string complaint = "--size takes an even width and height from 2 to " +
                                std::to_string(kMaxSide) + ", such as 1440x1080";
  const std::size_t x = text.find('x');
  const auto side = [&](const std::string& number) {
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        value < 2 || value > kMaxSide || value % 2 != 0)
      throw UsageError(complaint + ", not \"" + text + "\"");
    return value;
  };
  if (x == std::string::npos) throw UsageError(complaint + ", not \"" + text + "\"");
  request.width = side(text.substr(0, x));
  request.height = side(text.substr(x + 1));
  const int macroblocks = ((request.width + 15) / 16) * ((request.height + 15) / 16);
  if (macroblocks > kMaxFrameMacroblocks)
    throw UsageError("--size " + text + " is larger than H.264 allows: at most " +
                     std::to_string(kMaxFrameMacroblocks) +
                     " blocks of 16x16 pixels in a frame (8192x4320 has 138240), not " +
                     std::to_string(macroblocks));
}

std::string SettingText(const std::string& option, const std::string& text) {
  if (HasControlCharacter(text)) throw UsageError(option + " may not hold a control character");
  return text;
}

Options ParseOptions(std::vector<std::string> arguments) {
  // "--delay=" is the empty text, where the option library would take the next argument.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.size() > 3 && argument.starts_with("--") && argument.back() == '=' &&
        argument.find('=') == argument.size() - 1) {
      arguments[i].pop_back();
      arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
      ++i;
    }
  }

  Options options;
  std::optional<std::string> delay, zoom1, zoom2, seed, size, fps, quality, music;
  std::vector<std::string> paths;
  CLI::App app("merovane-cli");
  app.set_help_flag();  // --help is ours, with the usage text above
  app.allow_extras();   // unknown options and extra paths get our own texts below
  const auto option = [&](const char* name, std::optional<std::string>& into) {
    app.add_option(name, into)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  option("--delay", delay);
  option("--zoom1", zoom1);
  option("--zoom2", zoom2);
  option("--seed", seed);
  option("--video", options.video);
  option("--size", size);
  option("--fps", fps);
  option("--quality", quality);
  option("--music", music);
  app.add_flag("--random-zoom", options.settings.randomZoom)->disable_flag_override();
  // A window's own, left out of the usage text: see WindowChannel.
  app.add_flag("--progress-for-window", options.forWindow)->disable_flag_override();
  app.add_flag("--help", options.help)->disable_flag_override();
  app.add_flag("--version", options.version)->disable_flag_override();
  app.add_option("PATH", paths);
  try {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    throw UsageError(UsageText(error));
  }
  for (const std::string& extra : app.remaining()) {
    if (extra == "--") continue;
    if (extra.starts_with("--"))
      throw UsageError("unknown option " + extra.substr(0, extra.find('=')));
    paths.push_back(extra);
  }
  if (delay) options.settings.delay = SettingText("--delay", *delay);
  if (zoom1) options.settings.zoom1 = SettingText("--zoom1", *zoom1);
  if (zoom2) options.settings.zoom2 = SettingText("--zoom2", *zoom2);
  if (seed) options.seed = ParseSeed(*seed);
  if (size) ParseSize(*size, options.request);
  if (fps)
    options.request.fps =
        ParseNumber<int>(*fps, 1, 120, "--fps takes a whole number from 1 to 120");
  if (quality)
    options.request.quality =
        ParseNumber<int>(*quality, 0, 51, "--quality takes a whole number from 0 to 51");
  if (music) options.request.music = *music;
  options.videoOptionGiven = size || fps || quality || music;
  if (options.videoOptionGiven && !options.video)
    throw UsageError("--size, --fps, --quality and --music go with --video");
  if (options.forWindow && !options.video)
    throw UsageError("--progress-for-window goes with --video");
  if (options.video && options.video->empty()) throw UsageError("--video needs a file name");
  if (paths.size() > 1) throw UsageError("only one PATH may be given");
  if (!options.help && !options.version && paths.empty()) throw UsageError("PATH is missing");
  if (!paths.empty()) options.path = paths.front();
  return options;
}

#ifdef MEROVANE_WITH_VIDEO
// "1:23.5": minutes, seconds and tenths.
std::string LengthText(std::int64_t frames, int fps) {
  const std::int64_t tenths = (frames * 10 + fps / 2) / fps;
  const std::string seconds = std::to_string(tenths / 10 % 60);
  return std::to_string(tenths / 600) + ":" + (seconds.size() < 2 ? "0" : "") + seconds + "." +
         std::to_string(tenths % 10);
}

// A photo drawn despite a decoder's warning: one line on standard error, the progress line
// wiped first. The renderer may warn from its own threads.
class StandardErrorWarnings final : public RenderWarnings {
 public:
  StandardErrorWarnings(std::ostream& err, ProgressLine* line) : err_(err), line_(line) {}
  void Warn(const std::string& text) override {
    const std::lock_guard lock(mutex);
    if (line_ != nullptr) line_->Clear();
    err_ << VisibleText(text) << '\n';
  }
  std::mutex mutex;

 private:
  std::ostream& err_;
  ProgressLine* line_;
};
#endif

// A window's video run (--progress-for-window): machine-read lines on standard output,
// "frames DONE TOTAL" after each frame, then "done FRAMES" or "error TEXT", each flushed at
// once; the run stops, taking away what it was writing, once standard input ends (the
// window closed it, or went) or a line arrives there. The lines go to the process's own
// output whatever the caller collects, as they are read while the run goes.
class WindowChannel {
 public:
  WindowChannel() {
#ifndef _WIN32
    // A window that has gone must not end the run before it takes its temporary away.
    ::signal(SIGPIPE, SIG_IGN);
#endif
    // Blocked in its read until the input ends; never joined, it ends with the process.
    std::thread([stop = stop_] {
      std::cin.get();
      stop->store(true);
    }).detach();
  }
  bool stopped() const {
    return stop_->load();
  }
  void Frames(std::int64_t done, std::int64_t total) {
    std::cout << "frames " << done << ' ' << total << std::endl;
  }
  void Done(std::int64_t frames) {
    std::cout << "done " << frames << std::endl;
  }
  void Error(std::string text) {
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    std::cout << "error " << text << std::endl;
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Watches a show's run for a stop asked by a signal, showing its progress where it may.
class WatchedRun final : public RunProgress {
 public:
  WatchedRun(ProgressLine* line, const std::atomic<int>* stop) : line_(line), stop_(stop) {}
  bool Advance(std::int32_t done, std::int32_t total) override {
    if (stop_ != nullptr && stop_->load() != 0) return false;
    return line_ == nullptr || line_->Advance(done, total);
  }

 private:
  ProgressLine* line_;
  const std::atomic<int>* stop_;
};

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   FileSystem& files, std::ostream* terminal, const std::atomic<int>* stop,
                   [[maybe_unused]] const VideoHandOff& videoHandOff,
                   [[maybe_unused]] ExitCleanup* cleanup) {
  Options options;
  try {
    options = ParseOptions(arguments);
  } catch (const UsageError& error) {
    err << "merovane-cli: " << VisibleText(error.what()) << "\n\n" << kUsage;
    return kExitUsage;
  }
  if (options.help) {
    out << kUsage;
    return kExitSuccess;
  }
  if (options.version) {
    out << "merovane-cli " << MEROVANE_VERSION << '\n';
    return kExitSuccess;
  }

  std::optional<ProgressLine> progress;
  if (terminal != nullptr) progress.emplace(*terminal);
  std::optional<WindowChannel> window;
#ifdef MEROVANE_WITH_VIDEO
  // Only the program that renders reads its input: one that hands the run on leaves it whole.
  if (options.forWindow) window.emplace();
#endif
  const auto stopped = [&] { return stop != nullptr && stop->load() != 0; };
  try {
#ifndef MEROVANE_WITH_VIDEO
    if (options.video) {
      if (!videoHandOff) throw std::runtime_error("Video is not available in this build");
      return videoHandOff();
    }
#endif
    Show show;
    const bool showFile =
        options.video && IsShowFileName(options.path) && !files.IsFolder(options.path);
    if (showFile) {
      show = ReadShowFile(options.path);
    } else {
      std::string path = options.path;
      // A folder stands for any photo in it, whose folder is the text before its last
      // separator: that is the folder as given even where it ends in one ("Y:\" is drive Y's
      // root, where "Y:" would be its current folder).
      if (files.IsFolder(path)) path += kPathSeparator;
      SystemClock systemClock;
      FixedClock fixedClock(options.seed.value_or(0));
      Clock& clock = options.seed ? static_cast<Clock&>(fixedClock) : systemClock;
      MersenneRandom random;
      WatchedRun watched(progress ? &*progress : nullptr, stop);
      ShowServices services{files, clock, random, progress || stop != nullptr ? &watched : nullptr};
      if (options.video) services.made = &show;
      const std::int32_t count = GenerateShow(path, options.settings, services);
      if (progress) progress->Clear();
      out << ResultLine(count) << '\n';
    }
#ifdef MEROVANE_WITH_VIDEO
    if (options.video) {
      VideoOptions video;
      video.format =
          VideoFormat{options.request.width, options.request.height, options.request.fps};
      video.quality = options.request.quality;
      video.music = options.request.music;
      video.cleanup = cleanup;
      std::optional<ProgressLine> frames;
      if (terminal != nullptr) frames.emplace(*terminal);
      StandardErrorWarnings warnings(err, frames ? &*frames : nullptr);
      const VideoSummary summary = RenderVideoFile(
          *options.video, show, video,
          [&](std::int64_t done, std::int64_t total) {
            if (stopped() || (window && window->stopped())) return false;
            if (window) window->Frames(done, total);
            if (frames) {
              const std::lock_guard lock(warnings.mutex);
              frames->AdvanceFrames(done, total);
            }
            return true;
          },
          &warnings);
      if (frames) frames->Clear();
      if (window) window->Done(summary.frames);
      out << VisibleText(*options.video) << ": " << LengthText(summary.frames, video.format.fps)
          << ", " << summary.frames << " frames\n";
    }
#endif
    return kExitSuccess;
  } catch (const std::exception& error) {
    if (progress) progress->Clear();
    // Errors name files from outside, whose names may hold bytes a terminal would act on.
    if (window && !window->stopped()) window->Error(VisibleText(WithFullStop(error.what())));
    err << VisibleText(WithFullStop(error.what())) << '\n';
    // Stopped by a signal: the shell's code for a program that signal ended.
    return stopped() ? 128 + stop->load() : kExitFailure;
  }
}

}  // namespace merovane
