#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

namespace varnel {

// Unpacks a release archive (one tar archive in one gzip stream) into `folder`, an empty
// folder of this attempt, checking every entry as it is written: at most `unpacked_cap`
// bytes of file data in all, only files, folders and symbolic links, no absolute name and
// no ".." part, no link that leads outside `folder` and nothing written through a link, no
// hard link. Modes are the archive's without set-id and sticky bits. On the first violation
// or error the unpacking stops, `folder` is removed with everything in it, and the text is
// "tar 해제 실패: " followed by the cause.
Status unpack_archive(const ArchiveBytes& archive, const std::filesystem::path& folder,
                      std::uint64_t unpacked_cap);

}  // namespace varnel
