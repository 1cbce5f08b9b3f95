#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace varnel {

// Hashes an archive with SHA-256 and BLAKE2b-512 while it arrives. Each hash runs on a thread
// of its own and is fed the stored pieces in order, so the receiving thread only copies, and
// when the last byte has come only the slower hash's backlog is left. Pieces marked to be
// kept are also written, in order, to `file` (the partial archive) by the SHA-256 thread, the
// faster of the two. The pieces must stay valid until finish() returns or this is dropped.
class StreamHashers {
 public:
  struct Digests {
    // 64 lower-case hexadecimal digits; empty when hashing failed.
    std::string sha256_hex;
    std::array<unsigned char, 64> blake2b{};
  };

  // `file` is an open descriptor positioned where kept pieces go, or -1 for none.
  explicit StreamHashers(int file);
  ~StreamHashers();
  StreamHashers(const StreamHashers&) = delete;
  StreamHashers& operator=(const StreamHashers&) = delete;

  void feed(std::span<const unsigned char> piece, bool keep);
  // The errno of the first failed write to the file, 0 while there is none.
  int write_error() const { return write_error_.load(); }
  // Waits for both hashes (and the writes) to reach the end and gives the digests.
  Digests finish();

 private:
  struct Piece {
    const unsigned char* data;
    std::size_t size;
    bool keep;
  };
  void run_sha256();
  void run_blake2b();
  // Takes the pieces the worker `index` has not seen yet; empty when fed everything.
  std::vector<Piece> next_pieces(std::size_t& index);

  int file_;
  std::mutex mutex_;
  std::condition_variable fed_;
  std::vector<Piece> pieces_;
  std::size_t sha_index_ = 0;
  std::size_t blake_index_ = 0;
  bool ended_ = false;
  std::atomic<int> write_error_{0};
  Digests digests_;
  std::thread sha_thread_;
  std::thread blake_thread_;
};

}  // namespace varnel
