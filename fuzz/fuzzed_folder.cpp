/*
 * Turns fuzz bytes into a FuzzedFolder and back, and builds that folder on disk. DecodeFolder
 * reads the layout given in fuzzed_folder.h through ByteReader. ByteReader yields zeros and empty
 * runs past the end, so any input decodes. EncodeFolder writes the same layout, cutting texts to
 * 255 bytes and contents to 65535 bytes so they fit their length fields. MakeEntries then creates
 * the entries in order, and turns each JPEG description into a picture through the test fixtures.
 */
#include "fuzzed_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "merovane/testing/fixtures.h"

namespace merovane::fuzzing {
namespace {

// Reads forward through the bytes; past the end, every read gives zero or nothing and never fails.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  // Past the end it returns 0 and does not move.
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Big-endian: the bytes 0x01 0x02 give 258. Reading the high byte into its own variable fixes
  // the order of the two reads.
  std::uint16_t Word() {
    const std::uint16_t high = Byte();
    return static_cast<std::uint16_t>(high << 8 | Byte());
  }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    // Clipped to what remains, and min(at_, size_) keeps the subtraction from wrapping: with size
    // 10, at 8 and count 5, got is 2.
    const std::size_t got = std::min(count, size_ - std::min(at_, size_));
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + got);
    at_ += got;
    return bytes;
  }
  std::string Text() {
    // A length byte, then that many bytes, so a text is at most 255 bytes; a short input gives a
    // shorter text.
    const auto bytes = Bytes(Byte());
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Makes any name usable as a single entry inside one folder.
std::string ValidName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  // assign(1, '_') rather than = "_": GCC 12 at -O2 sees a false overlap in the latter.
  if (name.empty() || name == "." || name == "..") name.assign(1, '_');
  return name;
}

void Append(std::vector<std::uint8_t>& bytes, const std::string& text) {
  // The length byte is capped at 255 and the text is cut to match, so decoding reads back that
  // same prefix.
  bytes.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255)));
  bytes.insert(bytes.end(), text.begin(),
               text.begin() + std::min<std::ptrdiff_t>(text.size(), 255));
}

std::vector<unsigned char> JpegFromDescription(const std::vector<std::uint8_t>& description) {
  ByteReader reader(description.data(), description.size());
  testing::JpegOptions options;
  options.width = reader.Word();
  options.height = reader.Word();
  // The byte is taken modulo 5, so 7 picks kind 2.
  options.kind = static_cast<testing::JpegKind>(reader.Byte() % 5);
  const std::size_t kept = reader.Word();
  std::vector<unsigned char> jpeg = testing::MakeJpeg(options);
  // A cut of 0, or one at least as long as the picture, keeps the whole picture; a cut of 100
  // keeps its first 100 bytes.
  if (kept != 0 && kept < jpeg.size()) jpeg.resize(kept);
  return jpeg;
}

}  // namespace

FuzzedFolder DecodeFolder(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  FuzzedFolder folder;
  // The whole flags byte becomes the seed, and its bit 0 also turns on random zoom.
  const std::uint8_t flags = reader.Byte();
  folder.settings.randomZoom = (flags & 1) != 0;
  folder.seed = flags;
  folder.settings.delay = reader.Text();
  folder.settings.zoom1 = reader.Text();
  folder.settings.zoom2 = reader.Text();
  // Stops at kMaxEntries even when bytes remain.
  while (!reader.AtEnd() && folder.entries.size() < kMaxEntries) {
    FolderEntry entry;
    entry.kind =
        static_cast<EntryKind>(reader.Byte() % static_cast<std::uint8_t>(EntryKind::kCount));
    entry.name = ValidName(reader.Text());
    entry.content = reader.Bytes(reader.Word());
    folder.entries.push_back(std::move(entry));
  }
  return folder;
}

std::vector<std::uint8_t> EncodeFolder(const FuzzedFolder& folder) {
  std::vector<std::uint8_t> bytes;
  // Bit 0 of the seed is replaced by randomZoom, so decoding gives the same flag back; seed bits
  // above the lowest eight are dropped.
  bytes.push_back(
      static_cast<std::uint8_t>((folder.seed & 0xFE) | (folder.settings.randomZoom ? 1 : 0)));
  Append(bytes, folder.settings.delay);
  Append(bytes, folder.settings.zoom1);
  Append(bytes, folder.settings.zoom2);
  for (const FolderEntry& entry : folder.entries) {
    bytes.push_back(static_cast<std::uint8_t>(entry.kind));
    Append(bytes, entry.name);
    // Content longer than 65535 bytes is cut to fit the two-byte length.
    const std::size_t length = std::min<std::size_t>(entry.content.size(), 0xFFFF);
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.push_back(static_cast<std::uint8_t>(length & 0xFF));
    bytes.insert(bytes.end(), entry.content.begin(),
                 entry.content.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return bytes;
}

void MakeEntries(const std::string& folder, const std::vector<FolderEntry>& entries) {
  namespace fs = std::filesystem;
  for (const FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    std::error_code ignored;
    // A later entry of the same name takes its place, whatever the earlier one was.
    fs::remove_all(path, ignored);
    switch (entry.kind) {
      case EntryKind::kFile:
        testing::WriteFile(path,
                           std::vector<unsigned char>(entry.content.begin(), entry.content.end()));
        break;
      case EntryKind::kJpeg:
        testing::WriteFile(path, JpegFromDescription(entry.content));
        break;
      case EntryKind::kFolder:
        fs::create_directory(path, ignored);
        break;
      case EntryKind::kLink: {
        // The target also goes through ValidName, so the link names a sibling entry, which need
        // not exist.
        const std::string target =
            ValidName(std::string(entry.content.begin(), entry.content.end()));
        if (::symlink(target.c_str(), path.c_str()) != 0)
          throw std::runtime_error("cannot link " + path);
        break;
      }
      case EntryKind::kFifo:
        if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make FIFO " + path);
        break;
      // DecodeFolder never yields kCount; it makes nothing.
      case EntryKind::kCount:
        break;
    }
  }
}

}  // namespace merovane::fuzzing
