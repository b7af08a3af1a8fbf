#pragma once

#include <cstdint>
#include <stdexcept>

namespace merovane {

// Told how far a run has got, on the thread that called GenerateShow: once after the
// listing (done 0), then after each photo's cell is written. Returning false stops the run.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  virtual bool Advance(std::int32_t done, std::int32_t total) = 0;
};

// Thrown by GenerateShow when its RunProgress asked it to stop; the old show stays as it was.
class RunStopped : public std::runtime_error {
 public:
  RunStopped() : std::runtime_error("The run was stopped") {}
};

}  // namespace merovane
