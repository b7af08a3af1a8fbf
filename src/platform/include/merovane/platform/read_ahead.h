#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "merovane/platform/jpeg_header.h"
#include "merovane/platform/photo_folder.h"

namespace merovane {

// Reads one photo's size with the given reader; called on several threads at once, each
// with a reader of its own.
using ReadSizeWith = std::function<PictureSize(JpegHeaderReader& reader, const std::string& name)>;

// Reads the sizes of names[first] onwards on `threadCount` threads and the calling thread, at
// most `window` photos ahead of the one handed to `use`, which runs on the calling thread in
// the order of `names`. A photo's error is thrown when its turn comes, so the caller sees what
// reading one at a time shows; an error thrown by `use` stops the threads and goes on up.
void ReadSizesAhead(const std::vector<std::string>& names, std::size_t first,
                    std::size_t threadCount, std::size_t window, const ReadSizeWith& read,
                    const PhotoFolder::UseSize& use);

}  // namespace merovane
