#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"
#include "update/fetch_manifest.hpp"
#include "update/update_texts.hpp"

namespace varnel {

// Attempts of one download, and the pause before the second (doubled before each later one,
// with jitter): about 1, 2 and 4 seconds.
inline constexpr int kDownloadAttempts = 4;
inline constexpr std::chrono::milliseconds kFirstRetryPause{1000};
// Release archives are several megabytes; anything under this is an error page or a cut-off
// transfer, whatever its digest.
inline constexpr std::size_t kMinimumArchiveSize = 1'000'000;
inline constexpr std::uint64_t kDefaultDownloadCap = std::uint64_t{1} << 30;

// Reports how much of the body has arrived and how much the server announced (none when it
// did not).
using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadOptions {
  std::chrono::milliseconds stall = kDefaultStallLimit;
  // A body announced or received larger than this is refused before it is held.
  std::uint64_t cap = kDefaultDownloadCap;
  // A body smaller than this is an error page or a cut-off transfer, whatever its digest.
  std::uint64_t minimum_size = kMinimumArchiveSize;
  DownloadProgress progress = nullptr;
  int attempts = kDownloadAttempts;
  std::chrono::milliseconds first_retry_pause = kFirstRetryPause;
  // Where the bytes received so far are kept under the archive's digest, so a dropped
  // download, or the next launcher run, continues where it stopped; none keeps them in
  // memory only (a dropped attempt still resumes within this call).
  std::optional<std::filesystem::path> partial_folder = std::nullopt;
  // Refuse http addresses (builds that name no plain http host).
  bool https_only = false;
  // The desktop's proxy for the address, empty for the HTTP client's own choice.
  std::string proxy = {};
  // Set to end the download: the connection and the thread are freed at once and the bytes
  // received stay kept for the next time.
  const std::atomic<bool>* cancel = nullptr;
};

// A downloaded archive whose size and digest passed, with the BLAKE2b-512 hash that a
// minisign signature signs, computed while the bytes came in.
struct DownloadedArchive {
  ArchiveBytes bytes;
  std::array<unsigned char, 64> blake2b{};
  // Body bytes this call received over the network, over all its attempts (a resumed
  // download fetches less than the archive's size, a restarted one more).
  std::uint64_t fetched = 0;
};

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const ArchiveBytes& bytes);

// The manifest's digest text as it is compared: trimmed, every leading "sha256:" removed,
// ASCII letters in lower case.
std::string prepared_digest(std::string_view expected);

// Downloads the archive (any signed artifact) at `url` into memory, hashing it with SHA-256
// and BLAKE2b-512 on two threads as it arrives, and checks its size and digest. A dropped or
// stalled attempt is resumed with a Range request (If-Range with the first answer's
// validator) up to `attempts` times; a host that ignores the range or whose file changed
// restarts the download from its first byte. Every failure has its own text.
Result<DownloadedArchive> download_release(const std::string& url, std::string_view expected_sha256,
                                           const DownloadOptions& options);

// The same, for callers that need only the bytes.
Result<ArchiveBytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                       const DownloadOptions& options = {});

}  // namespace varnel
