#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

namespace varnel {

inline constexpr std::chrono::seconds kDownloadTimeLimit{300};
// Release archives are several megabytes; anything under this is an error page or a cut-off
// transfer, whatever its digest.
inline constexpr std::size_t kMinimumArchiveSize = 1'000'000;

inline constexpr const char* kArchiveTooSmall = "다운로드 크기가 비정상적으로 작습니다.";
inline constexpr const char* kDigestMismatch =
    "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.";

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(const ArchiveBytes& bytes);

// The manifest's digest text as it is compared: trimmed, every leading "sha256:" removed,
// ASCII letters in lower case.
std::string prepared_digest(std::string_view expected);

// Downloads the archive at `url` into memory and checks its size and digest.
Result<ArchiveBytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                       std::chrono::milliseconds total_limit = kDownloadTimeLimit);

}  // namespace varnel
