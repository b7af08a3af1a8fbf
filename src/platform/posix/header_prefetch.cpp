#include "header_prefetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef MEROVANE_HAVE_IO_URING
#include <liburing.h>
#endif

namespace merovane {

std::optional<std::size_t> FetchedPhoto::Serve(std::uint64_t offset, unsigned char* buffer,
                                               std::size_t size) const {
  for (const FetchedPiece& piece : pieces()) {
    if (piece.got < 0 || offset < piece.offset) continue;
    const auto got = static_cast<std::uint64_t>(piece.got);
    if (offset - piece.offset > got) continue;
    const std::uint64_t there = got - (offset - piece.offset);
    // A piece read short ends where the file ends, as a read of its own would.
    const bool atEnd = got < FetchedPiece::kSize;
    if (there < size && !atEnd) continue;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(there, size));
    std::memcpy(buffer, piece.bytes + (offset - piece.offset), count);
    return count;
  }
  return std::nullopt;
}

namespace {

class PieceBytes {
 public:
  explicit PieceBytes(std::span<const FetchedPiece> pieces) : pieces_(pieces) {}

  // The byte at `at`, or -1 where no piece holds it.
  int At(std::uint64_t at) const {
    const FetchedPiece* piece = Holding(at);
    return piece == nullptr ? -1 : piece->bytes[at - piece->offset];
  }

  // Where reading on must go for the byte at `at`, which no piece holds: `at` itself when
  // a whole piece ends there; nothing when the file ends there or no piece leads to it.
  std::optional<std::uint64_t> ReadOnAt(std::uint64_t at) const {
    for (const FetchedPiece& piece : pieces_) {
      if (piece.got == static_cast<int>(FetchedPiece::kSize) &&
          piece.offset + FetchedPiece::kSize == at)
        return at;
    }
    return std::nullopt;
  }

  // The first byte from `from` up to `end` that no piece holds, if any.
  std::optional<std::uint64_t> FirstMissing(std::uint64_t from, std::uint64_t end) const {
    while (from < end) {
      const FetchedPiece* piece = Holding(from);
      if (piece == nullptr) return from;
      from = piece->offset + static_cast<std::uint64_t>(piece->got);
    }
    return std::nullopt;
  }

 private:
  const FetchedPiece* Holding(std::uint64_t at) const {
    for (const FetchedPiece& piece : pieces_) {
      if (piece.got > 0 && at >= piece.offset &&
          at - piece.offset < static_cast<std::uint64_t>(piece.got))
        return &piece;
    }
    return nullptr;
  }

  std::span<const FetchedPiece> pieces_;
};

constexpr int kMarker = 0xFF;
constexpr int kStartOfImage = 0xD8;
constexpr int kStartOfScan = 0xDA;

// Segments the header reader jumps over, reading at most their first few bytes.
bool IsSkippedSegment(int marker) {
  return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Markers without a length: another start of image, the end, restarts and the like.
bool StandsAlone(int marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

}  // namespace

std::optional<std::uint64_t> NextHeaderOffset(std::span<const FetchedPiece> pieces) {
  const PieceBytes bytes(pieces);
  if (bytes.At(0) != kMarker || bytes.At(1) != kStartOfImage) return std::nullopt;
  std::uint64_t at = 2;
  for (int segment = 0; segment < 256; ++segment) {
    if (const auto missing = bytes.FirstMissing(at, at + 4)) return bytes.ReadOnAt(*missing);
    if (bytes.At(at) != kMarker) return std::nullopt;
    const int marker = bytes.At(at + 1);
    if (marker == kMarker) {  // fill byte
      ++at;
      continue;
    }
    if (StandsAlone(marker)) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(bytes.At(at + 2) << 8 | bytes.At(at + 3));
    if (length < 2) return std::nullopt;
    const std::uint64_t end = at + 2 + length;
    if (IsSkippedSegment(marker)) {
      // The reader goes on at the segment's end, read anew unless a piece holds it.
      if (bytes.At(end) < 0) return end;
    } else if (const auto missing = bytes.FirstMissing(at + 4, end)) {
      return bytes.ReadOnAt(*missing);
    }
    if (marker == kStartOfScan) return std::nullopt;  // the header is all there
    at = end;
  }
  return std::nullopt;
}

#ifdef MEROVANE_HAVE_IO_URING

struct HeaderPrefetch::Ring {
  io_uring ring{};
  bool ready = false;
  // Not before it is set up: the ring's descriptor is 0 until then, which is another file.
  ~Ring() {
    if (ready) ::io_uring_queue_exit(&ring);
  }
};

namespace {

// Room for a batch's opens and the closes of the batch before.
constexpr unsigned kQueueDepth = 2 * HeaderPrefetch::kMostPhotos;
constexpr std::uint64_t kCloseTag = ~std::uint64_t{0};

}  // namespace

HeaderPrefetch::HeaderPrefetch(int dirFd) : dirFd_(dirFd) {}

HeaderPrefetch::~HeaderPrefetch() {
  CloseFetched();
}

bool HeaderPrefetch::Works() {
  if (ring_ == nullptr && !unusable_) {
    auto ring = std::make_unique<Ring>();
    ring->ready = ::io_uring_queue_init(kQueueDepth, &ring->ring, 0) == 0;
    if (ring->ready) {
      ring_ = std::move(ring);
      photos_.resize(kMostPhotos);
      pieceBytes_ = std::make_unique_for_overwrite<unsigned char[]>(
          kMostPhotos * FetchedPhoto::kMostPieces * FetchedPiece::kSize);
      for (std::size_t photo = 0; photo < kMostPhotos; ++photo) {
        for (std::size_t piece = 0; piece < FetchedPhoto::kMostPieces; ++piece)
          photos_[photo].pieces_[piece].bytes =
              pieceBytes_.get() + (piece * kMostPhotos + photo) * FetchedPiece::kSize;
      }
    } else {
      unusable_ = true;  // no io_uring here, or not for this process
    }
  }
  return ring_ != nullptr;
}

void HeaderPrefetch::CloseFetched() {
  for (std::size_t i = 0; i < fetched_; ++i) {
    if (photos_[i].fd_ >= 0) ::close(photos_[i].fd_);
    photos_[i].fd_ = -1;
  }
  fetched_ = taken_ = 0;
}

void HeaderPrefetch::Fetch(std::span<const std::string> names) {
  if (!Works()) return;
  io_uring* ring = &ring_->ring;
  const std::size_t count = std::min(names.size(), kMostPhotos);
  unsigned queued = 0;

  // Submits what is queued and collects every answer. The kernel writes into the pieces
  // until then: if waiting fails, the ring and the photos are given up and kept.
  const auto submit = [&](auto answer) {
    const int submitted = ::io_uring_submit(ring);
    unsigned answered = 0;
    const bool failed = submitted < 0 || static_cast<unsigned>(submitted) != queued;
    const unsigned inFlight = submitted < 0 ? 0 : static_cast<unsigned>(submitted);
    while (answered < inFlight) {
      io_uring_cqe* completion = nullptr;
      const int waited = ::io_uring_wait_cqe(ring, &completion);
      if (waited == -EINTR || waited == -EAGAIN) continue;
      if (waited < 0) {
        unusable_ = true;
        // Deliberately leaked: a request still in flight may write into them.
        (void)ring_.release();
        (void)pieceBytes_.release();
        photos_.clear();
        fetched_ = taken_ = 0;
        return false;
      }
      answer(completion->user_data, completion->res);
      ::io_uring_cqe_seen(ring, completion);
      ++answered;
    }
    queued = 0;
    if (failed) {
      CloseFetched();
      ring_.reset();
      unusable_ = true;
      return false;
    }
    return true;
  };

  // One request closes the last batch's files and opens this batch's.
  for (std::size_t i = 0; i < fetched_; ++i) {
    if (photos_[i].fd_ < 0) continue;
    io_uring_sqe* request = ::io_uring_get_sqe(ring);
    ::io_uring_prep_close(request, photos_[i].fd_);
    ::io_uring_sqe_set_data64(request, kCloseTag);
    photos_[i].fd_ = -1;
    ++queued;
  }
  fetched_ = taken_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    FetchedPhoto& photo = photos_[i];
    photo.name_ = names[i];
    photo.fd_ = -1;
    photo.pieceCount_ = 0;
    io_uring_sqe* request = ::io_uring_get_sqe(ring);
    // As the reader opens a photo alone: a FIFO under a photo's name must not block.
    ::io_uring_prep_openat(request, dirFd_, photo.name_.c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    ::io_uring_sqe_set_data64(request, i);
    ++queued;
  }
  fetched_ = count;
  if (!submit([&](std::uint64_t tag, int result) {
        if (tag != kCloseTag && result >= 0) photos_[tag].fd_ = result;
      }))
    return;

  // Then each photo's first piece, and the pieces the header reader goes on to, a round
  // for each.
  for (std::size_t round = 0; round < FetchedPhoto::kMostPieces; ++round) {
    for (std::size_t i = 0; i < count; ++i) {
      FetchedPhoto& photo = photos_[i];
      if (photo.fd_ < 0 || photo.pieceCount_ != round) continue;
      std::optional<std::uint64_t> offset = 0;
      if (round > 0) offset = NextHeaderOffset(photo.pieces());
      if (!offset) continue;
      FetchedPiece& piece = photo.pieces_[photo.pieceCount_++];
      piece.offset = *offset;
      piece.got = -1;
      io_uring_sqe* request = ::io_uring_get_sqe(ring);
      ::io_uring_prep_read(request, photo.fd_, piece.bytes, FetchedPiece::kSize, piece.offset);
      ::io_uring_sqe_set_data64(request, i);
      ++queued;
    }
    if (queued == 0) break;
    if (!submit([&](std::uint64_t tag, int result) {
          FetchedPhoto& photo = photos_[tag];
          photo.pieces_[photo.pieceCount_ - 1].got = result;
        }))
      return;
  }
}

#else

struct HeaderPrefetch::Ring {};

HeaderPrefetch::HeaderPrefetch(int dirFd) : dirFd_(dirFd), unusable_(true) {}
HeaderPrefetch::~HeaderPrefetch() = default;
bool HeaderPrefetch::Works() {
  return false;
}
void HeaderPrefetch::Fetch(std::span<const std::string>) {}
void HeaderPrefetch::CloseFetched() {}

#endif

const FetchedPhoto* HeaderPrefetch::Take(std::string_view name) {
  if (taken_ >= fetched_ || photos_[taken_].name_ != name) return nullptr;
  const FetchedPhoto& photo = photos_[taken_++];
  // A FIFO or a folder that slipped in under the name reads nothing here, where reading it
  // alone fails: what read nothing is read alone, as is an empty photo.
  const bool readSomething = photo.pieceCount_ > 0 && photo.pieces_[0].got > 0;
  return photo.fd_ >= 0 && readSomething ? &photo : nullptr;
}

}  // namespace merovane
