#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"
#include "update/update_texts.hpp"

namespace varnel {

inline constexpr std::chrono::seconds kDownloadTimeLimit{300};
// Release archives are several megabytes; anything under this is an error page or a cut-off
// transfer, whatever its digest.
inline constexpr std::size_t kMinimumArchiveSize = 1'000'000;
inline constexpr std::uint64_t kDefaultDownloadCap = std::uint64_t{1} << 30;

// Reports how much of the body has arrived and how much the server announced (none when it
// did not).
using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadOptions {
  std::chrono::milliseconds total_limit = kDownloadTimeLimit;
  // A body announced or received larger than this is refused before it is held.
  std::uint64_t cap = kDefaultDownloadCap;
  DownloadProgress progress = nullptr;
};

// A downloaded archive whose size and digest passed, with the BLAKE2b-512 hash that a
// minisign signature signs, computed while the bytes came in.
struct DownloadedArchive {
  ArchiveBytes bytes;
  std::array<unsigned char, 64> blake2b{};
};

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const ArchiveBytes& bytes);

// The manifest's digest text as it is compared: trimmed, every leading "sha256:" removed,
// ASCII letters in lower case.
std::string prepared_digest(std::string_view expected);

// Downloads the archive at `url` into memory, hashing it as it arrives, and checks its size
// and digest.
Result<DownloadedArchive> download_release(const std::string& url, std::string_view expected_sha256,
                                           const DownloadOptions& options);

// The same, for callers that need only the bytes.
Result<ArchiveBytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                       std::chrono::milliseconds total_limit = kDownloadTimeLimit);

}  // namespace varnel
