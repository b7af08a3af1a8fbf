#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "merovane/platform/photo_folder.h"

namespace merovane {

// Reads the sizes of a folder's photos on a few threads, each photo once, into the photo's own
// slot, and hands the slots out in folder order. A photo whose read failed gives its error when
// its turn comes, so the first failing photo in folder order stops the run with its own error,
// as reading one photo at a time would. Readers run at most a fixed number of photos ahead of
// the one handed out, so memory stays bounded and a stop ends the reading soon.
class OrderedSizes {
 public:
  // `names` are photos of the folder `folderPath`, which `own` has open on the calling thread.
  // Each reading thread opens the folder once for itself through `files`; one that cannot
  // leaves its share to the others. Rather than wait, the calling thread reads with `own`
  // what nobody has taken on yet.
  // All of them must outlive this object.
  OrderedSizes(FileSystem& files, const std::string& folderPath, PhotoFolder& own,
               const std::vector<std::string>& names);
  // Stops the reading threads and waits for them.
  ~OrderedSizes();
  OrderedSizes(const OrderedSizes&) = delete;
  OrderedSizes& operator=(const OrderedSizes&) = delete;

  // The size of the next photo in folder order; throws the error reading it gave.
  PictureSize Next();

 private:
  struct Reading;
  std::unique_ptr<Reading> reading_;
};

}  // namespace merovane
