#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/progress.h"
#include "merovane/show/random_source.h"
#include "merovane/show/show.h"

namespace merovane {

// The four settings as the window's fields hold them: texts, read only when used.
struct ShowSettings {
  std::string delay = "10";
  std::string zoom1 = "110";
  std::string zoom2 = "200";
  bool randomZoom = false;
};

struct ShowServices {
  // Opens the photos' folder once more for every thread that reads headers, on that thread.
  FileSystem& files;
  Clock& clock;
  RandomSource& random;
  RunProgress* progress = nullptr;  // none: the run is not watched
  Show* made = nullptr;             // none: the cells are not kept (a player would want them)
};

// A setting that cannot be written into the show file.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder of a chosen photo: everything before the last path separator. A photo
// straight under the root keeps the root rather than falling back to the current folder.
std::string FolderOfPath(std::string_view path);

// Writes "my.psh" with one cell per photo into the folder of `path` and returns the number
// of cells. Either the whole new show replaces the old one, or on any error the old one is
// left exactly as it was. Throws RunStopped when services.progress asks to stop.
std::int32_t GenerateShow(const std::string& path, const ShowSettings& settings,
                          ShowServices& services);

// GenerateShow as a window runs it: `progress` is told of every photo and may stop the run,
// which then keeps the old show and gives nothing. Other errors go on up.
std::optional<std::int32_t> GenerateShowWatched(const std::string& path,
                                                const ShowSettings& settings, ShowServices services,
                                                RunProgress& progress);

// What the window's status bar says after a run.
std::string ResultLine(std::int32_t cellCount);

}  // namespace merovane
