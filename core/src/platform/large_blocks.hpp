#pragma once

#include <cstddef>

// Memory for large buffers that are filled at once, such as a downloaded archive.
namespace varnel::platform::os {

// The size of the blocks map_large_block hands out: one huge page on this system.
inline constexpr std::size_t kLargeBlockSize = std::size_t{2} << 20;

// How a block's memory is backed.
enum class LargeBlockPages {
  // A huge page where the system offers them: one fault fills the block.
  Huge,
  // Ordinary pages, faulted in one go when the block is mapped.
  Small,
};

struct LargeBlock {
  void* memory = nullptr;  // nullptr when there is no memory
  // The CPU time faulting the block in took the calling thread, in nanoseconds.
  long long fault_nanoseconds = 0;
};

// One kLargeBlockSize block of private memory, aligned to its size and already faulted in, so
// the bytes written to it later cost no page fault. Linux: an over-sized anonymous mmap
// trimmed to alignment, madvise(MADV_HUGEPAGE) for Huge, then a write fault (Huge) or
// MADV_POPULATE_WRITE (Small); macOS: mmap, which the kernel backs with large pages on its own.
LargeBlock map_large_block(LargeBlockPages pages);
void unmap_large_block(void* block);

// Hands out the blocks of one growing buffer. They are huge pages until one takes longer to
// fault in than ordinary pages would have (a virtual machine whose host took its free memory
// back has to supply every huge page again, while the guest's ordinary pages often still
// have memory behind them); the rest of the buffer then uses ordinary pages. On a machine
// whose huge pages come at once, every block is a huge page.
class LargeBlockSource {
 public:
  // nullptr when there is no memory.
  void* next();

  // A huge block that takes longer than this to fault in is slower than the 512 ordinary
  // pages of the same size (about 0.7 ms here, where a huge page with memory behind it takes
  // 0.25 ms and one the host must supply again 2.5 to 5 ms).
  static constexpr long long kSlowHugeFaultNanoseconds = 1'000'000;

 private:
  LargeBlockPages pages_ = LargeBlockPages::Huge;
};

}  // namespace varnel::platform::os
