#pragma once

#include <cstddef>

// Memory for large buffers that are filled at once, such as a downloaded archive.
namespace varnel::platform::os {

// The size of the blocks map_large_block hands out: one huge page on this system.
inline constexpr std::size_t kLargeBlockSize = std::size_t{2} << 20;

// One kLargeBlockSize block of private memory, aligned to its size and backed by a huge page
// where the system offers them, so filling it costs one page fault instead of 512; nullptr
// when there is no memory. Linux: an over-sized anonymous mmap trimmed to alignment, then
// madvise(MADV_HUGEPAGE); macOS: mmap, which the kernel backs with large pages on its own
// (VM_FLAGS_SUPERPAGE_SIZE_2MB is not needed for anonymous memory filled at once).
void* map_large_block();
void unmap_large_block(void* block);

}  // namespace varnel::platform::os
