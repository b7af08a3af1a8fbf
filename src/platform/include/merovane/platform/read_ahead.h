#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "merovane/platform/photo_folder.h"

namespace merovane {

// Reads one photo's size.
using ReadSize = std::function<PictureSize(const std::string& name)>;

// Told which photos are read next, in that order, before the first of them; a reader that
// can ask the system for several photos at once does so. Only a hint.
using WillRead = std::function<void(std::span<const std::string> names)>;

// One thread's means of reading sizes. Each reader is used by one thread at a time.
struct SizeReader {
  SizeReader(ReadSize read = nullptr, WillRead willRead = nullptr)  // NOLINT: from a ReadSize
      : read(std::move(read)), willRead(std::move(willRead)) {}
  ReadSize read;
  WillRead willRead;  // may be empty
};

// Makes a reader for one more thread, on that thread. An exception or a reader without
// `read` means that thread does not help; the others read its share.
using MakeReader = std::function<SizeReader()>;

struct ReadAheadLimits {
  std::size_t startReaders;  // readers at first, the calling thread included
  std::size_t maxReaders;    // the most there may ever be, the calling thread included
  std::size_t window;        // photos read at most ahead of the one handed to `use`
};

// Limits for the photos of one folder: a reader per core at first, and up to some tens of
// them when reading waits for the medium rather than for a core.
ReadAheadLimits FolderReadLimits();

using UseSize = std::function<void(std::size_t index, const PictureSize& size)>;

// Hands the size of names[first] onwards to `use`, in order, on the calling thread. The
// calling thread reads with `own` and several threads read ahead with readers of their
// own; how many is decided from the rate at which photos are read while the run goes on:
// more readers are kept only while they read faster. While reads come quickly, each reader
// takes several photos at a time and announces them through `willRead`. A photo whose read
// failed on another thread is read again with `own` when its turn comes, so that what `use`
// sees and what is thrown are those of reading one at a time; an error thrown by `use`
// stops the threads and goes on up.
void ReadSizesInOrder(const std::vector<std::string>& names, std::size_t first,
                      const SizeReader& own, const MakeReader& makeReader,
                      const ReadAheadLimits& limits, const UseSize& use);

}  // namespace merovane
