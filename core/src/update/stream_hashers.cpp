/*
 * Runs two worker threads over one shared list of pieces. feed appends under mutex_ and wakes the
 * workers; next_pieces gives a worker everything past its own index, and the hashing and writing
 * happen outside the lock. finish sets ended_, joins both threads and returns digests_, in which
 * each worker fills its own field. Feed nothing after finish.
 */
#include "update/stream_hashers.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/sha256.hpp"

namespace varnel {
namespace {

// 0, or the errno of the failed write.
int write_piece(int file, const unsigned char* data, std::size_t size) {
  // write may take only part of the data, so the rest is retried. A result of zero is reported as
  // a full disk, which avoids looping forever.
  while (size > 0) {
    const ssize_t written = ::write(file, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

StreamHashers::StreamHashers(int file) : file_(file) {
  sha_thread_ = std::thread([this] { run_sha256(); });
  blake_thread_ = std::thread([this] { run_blake2b(); });
}

StreamHashers::~StreamHashers() { (void)finish(); }

void StreamHashers::feed(std::span<const unsigned char> piece, bool keep) {
  if (piece.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // A piece that continues the last one, which neither worker has taken yet, joins it: a
    // worker that falls behind then takes whole blocks instead of many small pieces.
    if (!pieces_.empty() && sha_index_ < pieces_.size() && blake_index_ < pieces_.size()) {
      Piece& last = pieces_.back();
      // A piece joins only if it starts where the last ends in memory: 100 bytes at p, then a
      // piece at p + 100.
      if (last.keep == keep && last.data + last.size == piece.data()) {
        last.size += piece.size();
        return;
      }
    }
    pieces_.push_back({piece.data(), piece.size(), keep});
  }
  fed_.notify_all();
}

std::vector<StreamHashers::Piece> StreamHashers::next_pieces(std::size_t& index) {
  std::unique_lock lock(mutex_);
  fed_.wait(lock, [&] { return index < pieces_.size() || ended_; });
  // Copied because feed may reallocate pieces_ once the lock is released. The result is empty only
  // after ended_ is set.
  std::vector<Piece> taken(pieces_.begin() + static_cast<std::ptrdiff_t>(index), pieces_.end());
  index = pieces_.size();
  return taken;
}

void StreamHashers::run_sha256() {
  Sha256 sha;
  for (;;) {
    const std::vector<Piece> pieces = next_pieces(sha_index_);
    if (pieces.empty()) break;
    for (const Piece& piece : pieces) {
      sha.update({piece.data, piece.size});
      // After a failed write, hashing continues but writing stops.
      if (piece.keep && file_ >= 0 && write_error_.load() == 0) {
        if (const int error = write_piece(file_, piece.data, piece.size); error != 0) {
          write_error_.store(error);
        }
      }
    }
  }
  digests_.sha256_hex = sha.hex_digest();
}

void StreamHashers::run_blake2b() {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digests_.blake2b.size());
  for (;;) {
    const std::vector<Piece> pieces = next_pieces(blake_index_);
    if (pieces.empty()) break;
    for (const Piece& piece : pieces) crypto_generichash_update(&state, piece.data, piece.size);
  }
  crypto_generichash_final(&state, digests_.blake2b.data(), digests_.blake2b.size());
}

StreamHashers::Digests StreamHashers::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  fed_.notify_all();
  // The joinable test lets the destructor call finish again.
  if (sha_thread_.joinable()) sha_thread_.join();
  if (blake_thread_.joinable()) blake_thread_.join();
  return digests_;
}

}  // namespace varnel
