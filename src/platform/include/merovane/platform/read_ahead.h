#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"

namespace merovane {

// Reads one photo's size. Each reader is used by one thread at a time.
using ReadSize = std::function<PictureSize(const std::string& name)>;

// Makes a reader for one more thread, on that thread. An exception or an empty reader means
// that thread does not help; the others read its share.
using MakeReader = std::function<ReadSize()>;

struct ReadAheadLimits {
  std::size_t startReaders;  // readers at first, the calling thread included
  std::size_t maxReaders;    // the most there may ever be, the calling thread included
  std::size_t window;        // photos read at most ahead of the one handed to `use`
};

// Limits for the photos of one folder: a reader per core at first, and up to some tens of
// them when reading waits for the medium rather than for a core.
ReadAheadLimits FolderReadLimits();

// Hands the size of names[first] onwards to `use`, in order, on the calling thread. The
// calling thread reads with `own` and several threads read ahead with readers of their
// own; how many is decided from the rate at which photos are read while the run goes on:
// more readers are kept only while they read faster. A photo whose read failed on another
// thread is read again with `own` when its turn comes, so that what `use` sees and what is
// thrown are those of reading one at a time; an error thrown by `use` stops the threads and
// goes on up.
void ReadSizesInOrder(const std::vector<std::string>& names, std::size_t first, const ReadSize& own,
                      const MakeReader& makeReader, const ReadAheadLimits& limits,
                      const PhotoFolder::UseSize& use);

// Reads one photo's size with the given reader; called on several threads at once, each
// with a reader of its own.
using ReadSizeWith = std::function<PictureSize(JpegHeaderReader& reader, const std::string& name)>;

// ReadSizesInOrder on exactly `threadCount` threads and the calling thread, each with a
// JpegHeaderReader of its own, at most `window` photos ahead of use.
void ReadSizesAhead(const std::vector<std::string>& names, std::size_t first,
                    std::size_t threadCount, std::size_t window, const ReadSizeWith& read,
                    const PhotoFolder::UseSize& use);

}  // namespace merovane
