#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "merovane/platform/photo_folder.h"

namespace merovane {

class ExitCleanup;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Where this build's command line has no video code of its own, a --video run whose options
// are valid is handed on to this (which returns the exit code, or throws with the user's
// text); without one, --video is refused as not available in this build.
using VideoHandOff = std::function<int()>;

// merovane-cli: the whole program but for its process boundary, so tests can run it with
// their own file system. `arguments` excludes the program name. `terminal`, standard error
// where that is a terminal, shows how far a long run has got. `stop`, where given, turns
// non-zero with the number of a signal that asks the run to stop: the run then ends as a
// failed one does (nothing half written is left) and returns 128 plus that number.
// `cleanup`, where given, is told of the video's temporary while it is written, for a process
// that must end without waiting for the run.
int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   FileSystem& files, std::ostream* terminal = nullptr,
                   const std::atomic<int>* stop = nullptr, const VideoHandOff& videoHandOff = {},
                   ExitCleanup* cleanup = nullptr);

}  // namespace merovane
