#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace varnel {

// A downloaded release archive, held in memory as a list of fixed-size blocks. Growing it
// never copies what is already there, so a download of N bytes needs about N bytes of
// memory whether or not the server announced the length.
class ArchiveBytes {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  ArchiveBytes() = default;
  ArchiveBytes(ArchiveBytes&&) noexcept = default;
  ArchiveBytes& operator=(ArchiveBytes&&) noexcept = default;
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;

  static ArchiveBytes copy_of(std::string_view bytes);

  void append(std::span<const unsigned char> bytes);
  std::size_t size() const { return size_; }

  // The contents in order, as one span per block.
  std::vector<std::span<const unsigned char>> chunks() const;

 private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace varnel
