#include "platform/large_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace varnel::platform::os {
namespace {

// Either kind of block is aligned to its size and writable to its last byte, and blocks of one
// source never overlap.
TEST(LargeBlocks, BlocksAreAlignedWhollyWritableAndApart) {
  for (const auto pages : {LargeBlockPages::Huge, LargeBlockPages::Small}) {
    const LargeBlock block = map_large_block(pages);
    ASSERT_NE(block.memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.memory) % kLargeBlockSize, 0u);
    EXPECT_GE(block.fault_nanoseconds, 0);
    std::memset(block.memory, 0x5a, kLargeBlockSize);
    EXPECT_EQ(static_cast<unsigned char*>(block.memory)[kLargeBlockSize - 1], 0x5a);
    unmap_large_block(block.memory);
  }
  LargeBlockSource source;
  auto* first = static_cast<unsigned char*>(source.next());
  auto* second = static_cast<unsigned char*>(source.next());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first + kLargeBlockSize <= second || second + kLargeBlockSize <= first);
  std::memset(first, 1, kLargeBlockSize);
  std::memset(second, 2, kLargeBlockSize);
  EXPECT_EQ(first[kLargeBlockSize - 1], 1);
  unmap_large_block(first);
  unmap_large_block(second);
}

}  // namespace
}  // namespace varnel::platform::os
