#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merovane/show/generator.h"

// A folder and the settings of one run, as bytes a fuzzer can mutate:
//   flags (bit 0: random zoom), then Delay, Zoom1 and Zoom2, each a length byte and text,
//   then entries to the end: kind byte, name length byte, name, 2-byte length, content.
// A JPEG entry's content is width (2 bytes), height (2), JpegKind (1), then a cut: the
// number of bytes kept (2, 0 keeps all). A link's content is its target's name.
namespace merovane::fuzzing {

enum class EntryKind : std::uint8_t { kFile, kJpeg, kFolder, kLink, kFifo, kCount };

struct FolderEntry {
  EntryKind kind = EntryKind::kFile;
  std::string name;
  std::vector<std::uint8_t> content;
};

struct FuzzedFolder {
  ShowSettings settings;
  std::uint32_t seed = 0;
  std::vector<FolderEntry> entries;
};

inline constexpr std::size_t kMaxEntries = 24;

// Never fails: missing bytes read as zero, names are made valid for one folder level.
FuzzedFolder DecodeFolder(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> EncodeFolder(const FuzzedFolder& folder);

// Puts the entries into `folder`, which exists and is empty.
void MakeEntries(const std::string& folder, const std::vector<FolderEntry>& entries);

}  // namespace merovane::fuzzing
