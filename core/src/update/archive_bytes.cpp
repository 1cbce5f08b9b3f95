#include "update/archive_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace varnel {

ArchiveBytes ArchiveBytes::copy_of(std::string_view bytes) {
  ArchiveBytes archive;
  archive.append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return archive;
}

void ArchiveBytes::append(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const std::size_t used = size_ % kBlockSize;
    if (used == 0 && size_ == blocks_.size() * kBlockSize) {
      // Left uninitialised on purpose: every byte is written before it is read. (Plain new[]
      // rather than make_unique_for_overwrite, which older libc++ releases lack.)
      blocks_.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[kBlockSize]));
    }
    const std::size_t room = kBlockSize - used;
    const std::size_t take = std::min(room, bytes.size());
    std::memcpy(blocks_.back().get() + used, bytes.data(), take);
    size_ += take;
    bytes = bytes.subspan(take);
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
