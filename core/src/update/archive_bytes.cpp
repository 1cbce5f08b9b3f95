/*
 * Stores bytes at the end of a growing list of equal, separately mapped blocks. Writing goes in
 * two steps: room() hands out free space in the tail block, mapping one when the blocks are full,
 * and commit() raises the shared size_ by what was written there. append() repeats the two until
 * its input is used up, and chunks() reads the filled part back.
 */
#include "update/archive_bytes.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "platform/large_blocks.hpp"

namespace varnel {

ArchiveBytes ArchiveBytes::copy_of(std::string_view bytes) {
  ArchiveBytes archive;
  archive.append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return archive;
}

// unmap_large_block() is given only the address, so the size this class counts with must be the
// size that was mapped.
static_assert(ArchiveBytes::kBlockSize == platform::os::kLargeBlockSize);

void ArchiveBytes::BlockRelease::operator()(unsigned char* block) const {
  platform::os::unmap_large_block(block);
}

unsigned char* ArchiveBytes::tail_block() {
  // An empty archive has 0 == 0 here, so its first block is mapped in the same way as a later one.
  if (size_ == blocks_.size() * kBlockSize) {
    // Left uninitialised on purpose: every byte is written before it is read.
    auto* block = static_cast<unsigned char*>(source_.next());
    if (block == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(block);
  }
  return blocks_.back().get();
}

void ArchiveBytes::append(std::span<const unsigned char> bytes,
                          const std::function<void(std::span<const unsigned char>)>& placed) {
  while (!bytes.empty()) {
    const std::span<unsigned char> free = room(bytes.size());
    std::memcpy(free.data(), bytes.data(), free.size());
    bytes = bytes.subspan(free.size());
    commit(free.size(), placed);
  }
}

std::span<unsigned char> ArchiveBytes::room(std::size_t most) {
  unsigned char* block = tail_block();
  const std::size_t used = size_ % kBlockSize;
  return {block + used, std::min(kBlockSize - used, std::max<std::size_t>(most, 1))};
}

void ArchiveBytes::commit(std::size_t count,
                          const std::function<void(std::span<const unsigned char>)>& placed) {
  // Must come first: with nothing committed yet there may be no block for back() to return.
  if (count == 0) return;
  const std::size_t used = size_ % kBlockSize;
  // Room is handed out within one block, so a commit never crosses into the next.
  assert(size_ < blocks_.size() * kBlockSize && count <= kBlockSize - used);
  unsigned char* at = blocks_.back().get() + used;
  size_ += count;
  if (placed) placed({at, count});
}

std::vector<std::span<const unsigned char>> ArchiveBytes::chunks() const {
  std::vector<std::span<const unsigned char>> result;
  result.reserve(blocks_.size());
  std::size_t left = size_;
  for (const auto& block : blocks_) {
    const std::size_t length = std::min(left, kBlockSize);
    if (length == 0) break;  // a block mapped for room nobody filled
    result.emplace_back(block.get(), length);
    left -= length;
  }
  return result;
}

}  // namespace varnel
