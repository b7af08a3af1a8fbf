#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "merovane/platform/jpeg_header.h"

namespace merovane {

// One piece of a photo as the system read it: what a read of up to kSize bytes at `offset`
// returned.
struct FetchedPiece {
  static constexpr std::size_t kSize = JpegHeaderReader::kChunkSize;
  std::uint64_t offset = 0;
  int got = -1;                    // bytes read, or below 0 when the read failed
  unsigned char* bytes = nullptr;  // kSize of them
};

class FetchedPhoto {
 public:
  static constexpr std::size_t kMostPieces = 4;

  int fd() const { return fd_; }

  // Copies what a read of `size` bytes at `offset` returns, when the pieces hold it whole.
  std::optional<std::size_t> Serve(std::uint64_t offset, unsigned char* buffer,
                                   std::size_t size) const;

  std::span<const FetchedPiece> pieces() const { return {pieces_.data(), pieceCount_}; }

 private:
  friend class HeaderPrefetch;
  std::string name_;
  int fd_ = -1;
  std::size_t pieceCount_ = 0;
  std::array<FetchedPiece, kMostPieces> pieces_{};
};

// Where the header reader will read a JPEG next once it has the given pieces: the end of a
// piece it reads on from, or the end of a segment it jumps over. Nothing once the frame and
// first scan headers are there, or where the bytes are not laid out as usual, which the
// reader then reads on its own.
std::optional<std::uint64_t> NextHeaderOffset(std::span<const FetchedPiece> pieces);

// Opens several photos of a folder and reads the pieces of them that the header reader
// wants, asking the system for all photos at once: one request opens them all, one reads
// each one's first piece, and a few more the pieces after the metadata, worked out from
// the first. Where the system has no such batched requests, nothing is fetched.
class HeaderPrefetch {
 public:
  static constexpr std::size_t kMostPhotos = 16;

  explicit HeaderPrefetch(int dirFd);
  ~HeaderPrefetch();
  HeaderPrefetch(const HeaderPrefetch&) = delete;
  HeaderPrefetch& operator=(const HeaderPrefetch&) = delete;

  // Fetches the first kMostPhotos of `names`, closing what was fetched before.
  void Fetch(std::span<const std::string> names);

  // The photo `name` if it is the next one fetched and its first piece was read; valid until
  // the next Fetch. Photos are taken in the order they were fetched.
  const FetchedPhoto* Take(std::string_view name);

  // False where nothing can be fetched on this system.
  bool Works();

 private:
  struct Ring;
  void CloseFetched();

  int dirFd_;
  std::unique_ptr<Ring> ring_;
  bool unusable_ = false;
  std::vector<FetchedPhoto> photos_;
  // Every photo's first pieces side by side, the rarely needed ones after them, and none
  // set beforehand: fresh memory costs a page fault for each page first touched.
  std::unique_ptr<unsigned char[]> pieceBytes_;
  std::size_t fetched_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace merovane
