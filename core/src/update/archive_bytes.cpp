#include "update/archive_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/large_blocks.hpp"

namespace varnel {

ArchiveBytes ArchiveBytes::copy_of(std::string_view bytes) {
  ArchiveBytes archive;
  archive.append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return archive;
}

static_assert(ArchiveBytes::kBlockSize == platform::os::kLargeBlockSize);

void ArchiveBytes::BlockRelease::operator()(unsigned char* block) const {
  platform::os::unmap_large_block(block);
}

void ArchiveBytes::append(std::span<const unsigned char> bytes,
                          const std::function<void(std::span<const unsigned char>)>& placed) {
  while (!bytes.empty()) {
    const std::size_t used = size_ % kBlockSize;
    if (used == 0 && size_ == blocks_.size() * kBlockSize) {
      // Left uninitialised on purpose: every byte is written before it is read.
      auto* block = static_cast<unsigned char*>(platform::os::map_large_block());
      if (block == nullptr) throw std::bad_alloc();
      blocks_.emplace_back(block);
    }
    const std::size_t room = kBlockSize - used;
    const std::size_t take = std::min(room, bytes.size());
    unsigned char* at = blocks_.back().get() + used;
    std::memcpy(at, bytes.data(), take);
    size_ += take;
    bytes = bytes.subspan(take);
    if (placed) placed({at, take});
  }
}

std::vector<std::span<const unsigned char>> ArchiveBytes::chunks() const {
  std::vector<std::span<const unsigned char>> result;
  result.reserve(blocks_.size());
  std::size_t left = size_;
  for (const auto& block : blocks_) {
    const std::size_t length = std::min(left, kBlockSize);
    result.emplace_back(block.get(), length);
    left -= length;
  }
  return result;
}

}  // namespace varnel
