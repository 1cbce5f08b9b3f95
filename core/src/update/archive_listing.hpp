#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

namespace varnel {

// Reads the gzip-compressed tar archive's listing in memory, before anything is unpacked:
// fails when its files add up to more than `unpacked_cap` bytes, or when an entry or a link
// would reach outside the folder it is unpacked into. The failure text is the cause alone.
Status check_archive_listing(const ArchiveBytes& archive, std::uint64_t unpacked_cap);

}  // namespace varnel
