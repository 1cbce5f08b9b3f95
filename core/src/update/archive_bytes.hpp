#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/large_blocks.hpp"

namespace varnel {

// A downloaded release archive, held in memory as a list of fixed-size blocks. Growing it
// never copies or moves what is already there, so a download of N bytes needs about N bytes
// of memory whether or not the server announced the length, and a span handed out stays
// valid while more bytes arrive. The blocks are huge-page sized and aligned and come faulted
// in, so filling them costs no page fault.
class ArchiveBytes {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{2} << 20;

  ArchiveBytes() = default;
  ArchiveBytes(ArchiveBytes&&) noexcept = default;
  ArchiveBytes& operator=(ArchiveBytes&&) noexcept = default;
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;

  static ArchiveBytes copy_of(std::string_view bytes);

  // Copies `bytes` in at the end; calls `placed` with each stored piece (one per block
  // touched), which stays where it is until the archive is dropped.
  void append(std::span<const unsigned char> bytes,
              const std::function<void(std::span<const unsigned char>)>& placed = nullptr);
  std::size_t size() const { return size_; }

  // Room at the end for up to `most` bytes (at least one), in the last block or a new one,
  // so a reader can write the next bytes in place; commit() then makes the first `count` of
  // them part of the archive. Room never committed is dropped with the archive.
  std::span<unsigned char> room(std::size_t most);
  void commit(std::size_t count,
              const std::function<void(std::span<const unsigned char>)>& placed = nullptr);

  // The contents in order, as one span per block.
  std::vector<std::span<const unsigned char>> chunks() const;

 private:
  struct BlockRelease {
    void operator()(unsigned char* block) const;
  };
  // The block the next byte goes to, mapped when the blocks so far are full.
  unsigned char* tail_block();

  platform::os::LargeBlockSource source_;
  std::vector<std::unique_ptr<unsigned char, BlockRelease>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace varnel
