#include "update/archive_bytes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace varnel {
namespace {

std::string contents(const ArchiveBytes& archive) {
  std::string text;
  for (const auto chunk : archive.chunks()) {
    EXPECT_FALSE(chunk.empty());
    text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  return text;
}

std::string pattern(std::size_t size, std::size_t seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i + seed) * 131 % 251);
  return text;
}

// Bytes written in place and bytes copied in line up in one archive, across block ends; room
// that was offered but not committed is no part of it; each commit is reported as one piece
// where it was written.
TEST(ArchiveBytes, BytesWrittenInPlaceAndCopiedInFollowEachOther) {
  constexpr std::size_t kBlock = ArchiveBytes::kBlockSize;
  ArchiveBytes archive;
  std::string expected;
  std::size_t placed_total = 0;
  const auto write_in_place = [&](std::size_t most, std::size_t count, std::size_t seed) {
    const auto room = archive.room(most);
    ASSERT_GE(room.size(), std::min<std::size_t>(count, 1));
    ASSERT_LE(room.size(), most);
    const std::size_t used = std::min(count, room.size());
    const std::string bytes = pattern(used, seed);
    std::memcpy(room.data(), bytes.data(), used);
    archive.commit(used, [&](std::span<const unsigned char> piece) {
      EXPECT_EQ(piece.data(), room.data());
      EXPECT_EQ(piece.size(), used);
      placed_total += piece.size();
    });
    expected += bytes;
  };
  write_in_place(1000, 1000, 1);
  write_in_place(kBlock, kBlock, 2);  // the room ends with the first block
  EXPECT_EQ(archive.size(), kBlock);
  write_in_place(kBlock, 10, 3);  // a new block
  const std::string copied = pattern(kBlock + 5, 4);
  archive.append({reinterpret_cast<const unsigned char*>(copied.data()), copied.size()});
  expected += copied;
  write_in_place(64, 0, 5);                     // offered, never filled
  write_in_place(kBlock - 15, kBlock - 15, 6);  // fills the third block to its end
  EXPECT_EQ(archive.size(), 3 * kBlock);
  EXPECT_EQ(placed_total, archive.size() - copied.size());
  EXPECT_EQ(contents(archive), expected);
  EXPECT_EQ(archive.chunks().size(), 3u);

  // Room taken at a block's end maps a block that nothing fills: it adds no empty chunk.
  (void)archive.room(1);
  EXPECT_EQ(archive.chunks().size(), 3u);
  EXPECT_EQ(contents(archive), expected);
}

}  // namespace
}  // namespace varnel
