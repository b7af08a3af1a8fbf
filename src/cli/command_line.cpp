#include "merovane/cli/command_line.h"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "merovane/cli/progress_line.h"
#include "merovane/platform/clock.h"
#include "merovane/show/generator.h"
#include "merovane/text/text.h"

namespace merovane {
namespace {

constexpr const char* kUsage =
    "Usage: merovane-cli [OPTIONS] PATH\n"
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
    "Zooms are read like the window's fields: leading digits count, the rest is ignored.\n"
    "An existing my.psh is replaced only once the new one is complete.\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  ShowSettings settings;
  std::optional<std::uint32_t> seed;
  std::string path;
  bool help = false;
  bool version = false;
};

std::uint32_t ParseSeed(const std::string& text) {
  std::uint32_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    throw UsageError("--seed takes a whole number from 0 to 4294967295, not \"" + text + "\"");
  return seed;
}

std::string SettingText(const std::string& option, const std::string& text) {
  if (HasControlCharacter(text)) throw UsageError(option + " may not hold a control character");
  return text;
}

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool pathSeen = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (!optionsEnded && argument.size() > 2 && argument.starts_with("--")) {
      std::optional<std::string> inlineValue;
      if (const auto equals = argument.find('='); equals != std::string::npos) {
        inlineValue = argument.substr(equals + 1);
        argument.resize(equals);
      }
      const auto value = [&]() -> std::string {
        if (inlineValue) return *inlineValue;
        if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
        return arguments[++i];
      };
      const auto noValue = [&] {
        if (inlineValue) throw UsageError(argument + " takes no value");
      };
      if (argument == "--delay") {
        options.settings.delay = SettingText(argument, value());
      } else if (argument == "--zoom1") {
        options.settings.zoom1 = SettingText(argument, value());
      } else if (argument == "--zoom2") {
        options.settings.zoom2 = SettingText(argument, value());
      } else if (argument == "--seed") {
        options.seed = ParseSeed(value());
      } else if (argument == "--random-zoom") {
        noValue();
        options.settings.randomZoom = true;
      } else if (argument == "--help") {
        noValue();
        options.help = true;
      } else if (argument == "--version") {
        noValue();
        options.version = true;
      } else {
        throw UsageError("unknown option " + argument);
      }
    } else if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (pathSeen) {
      throw UsageError("only one PATH may be given");
    } else {
      options.path = argument;
      pathSeen = true;
    }
  }
  if (!options.help && !options.version && !pathSeen) throw UsageError("PATH is missing");
  return options;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   FileSystem& files, std::ostream* terminal) {
  Options options;
  try {
    options = ParseOptions(arguments);
  } catch (const UsageError& error) {
    err << "merovane-cli: " << error.what() << "\n\n" << kUsage;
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
  try {
    std::string path = options.path;
    // A folder stands for any photo in it, whose folder is the text before its last
    // separator: that is the folder as given even where it ends in one ("Y:\" is drive Y's
    // root, where "Y:" would be its current folder).
    if (files.IsFolder(path)) path += kPathSeparator;
    SystemClock systemClock;
    FixedClock fixedClock(options.seed.value_or(0));
    Clock& clock = options.seed ? static_cast<Clock&>(fixedClock) : systemClock;
    MersenneRandom random;
    ShowServices services{files, clock, random, progress ? &*progress : nullptr};
    const std::int32_t count = GenerateShow(path, options.settings, services);
    if (progress) progress->Clear();
    out << ResultLine(count) << '\n';
    return kExitSuccess;
  } catch (const std::exception& error) {
    if (progress) progress->Clear();
    err << WithFullStop(error.what()) << '\n';
    return kExitFailure;
  }
}

}  // namespace merovane
