/*
 * Maps a growing buffer's blocks one at a time, staying with small pages after the first slow huge
 * one.
 */
#include "platform/large_blocks.hpp"

namespace varnel::platform::os {

void* LargeBlockSource::next() {
  const LargeBlock block = map_large_block(pages_);
  if (pages_ == LargeBlockPages::Huge && block.fault_nanoseconds > kSlowHugeFaultNanoseconds) {
    pages_ = LargeBlockPages::Small;
  }
  return block.memory;
}

}  // namespace varnel::platform::os
