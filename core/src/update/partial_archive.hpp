#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace varnel {

// The bytes of a release archive received so far, kept in the launcher's private cache folder
// under the archive's SHA-256, so a later attempt, or a later run of the launcher, asks the
// host only for the rest:
//   <folder>/<sha256>.partial    the bytes, in order, from the first
//   <folder>/<sha256>.validator  the first response's ETag (or Last-Modified), sent back as
//                                If-Range so a changed file is never spliced onto old bytes
// While one download holds it the data file is locked, so a second process downloads the
// same release in memory only instead of writing into the same file.
class PartialArchive {
 public:
  // The longest validator read back from its file; a longer one counts as none.
  static constexpr std::size_t kMostValidatorBytes = 1024;

  // Opens, creating when missing, the partial archive of `sha256` (64 lower-case hexadecimal
  // digits) in `folder`. Fails when the folder cannot be used or another process holds it.
  static Result<PartialArchive> open(const std::filesystem::path& folder, std::string_view sha256);

  // The bytes kept and the validator they came with (empty when none was given).
  std::uint64_t size() const;
  const std::string& validator() const { return validator_; }
  // The data file, positioned at its end.
  int fd() const { return data_.get(); }

  // Reads the kept bytes in order, in pieces of at most `piece` bytes.
  Status read(const std::function<void(std::span<const unsigned char>)>& consume,
              std::size_t piece) const;
  // Drops the kept bytes and records the validator of a download that starts from the first
  // byte.
  Status restart(const std::string& validator);
  // Removes both files; the archive is complete or no longer wanted.
  void remove();

 private:
  PartialArchive(std::filesystem::path data_path, platform::UniqueFd data, std::string validator);
  std::filesystem::path data_path_;
  platform::UniqueFd data_;
  std::string validator_;
};

// The launcher's private cache folder: $XDG_CACHE_HOME/varnel, else ~/.cache/varnel, made
// 0700 (a macOS build uses ~/Library/Caches/VARNEL). Fails when it cannot be made, is not a
// folder, or is not this user's.
Result<std::filesystem::path> update_cache_folder(
    const std::function<std::optional<std::string>(const char* name)>& environment);

// Removes every partial archive in `folder` except the one of `keep_sha256` (none when
// empty): the manifest names another release now.
void remove_partials_except(const std::filesystem::path& folder, std::string_view keep_sha256);

// How long a partial archive nobody continued is kept.
inline constexpr std::chrono::hours kPartialArchiveKeepTime{24 * 7};

// Removes partial archives not touched for `age`, and half-written ones (a validator without
// data or data without a validator), at start-up.
void remove_stale_partials(const std::filesystem::path& folder, std::chrono::hours age);

}  // namespace varnel
