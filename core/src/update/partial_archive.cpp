/*
 * Keeps the bytes of one download in a file named after its digest, with its validator in a second
 * file beside it. `open` locks the data file and leaves the write position at the end; the object
 * then holds that descriptor, so lock and position last as long as it does. New bytes are not
 * written here: the caller appends them through `fd()`, after `restart` when it begins again from
 * the first byte. The two sweeps at the end of the code go by file names alone and take no lock.
 */
#include "update/partial_archive.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/os_error.hpp"
#include "base/private_folder.hpp"
#include "platform/cache_location.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataSuffix = ".partial";
constexpr std::string_view kValidatorSuffix = ".validator";

// Upper-case digits are refused, so one digest cannot lead to two file names. As neither a slash
// nor a dot passes, the name built from it stays one plain entry of the folder.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A digest holds no dot, so the extension replaced is exactly `.partial`.
fs::path validator_path(const fs::path& data_path) {
  fs::path path = data_path;
  return path.replace_extension(kValidatorSuffix);
}

// The validator kept beside the bytes, or empty when there is none that can go back to the
// host as it stands: it becomes a header value, so a file that was cut, grew past any real
// validator or holds control characters (a line break would end the header) counts as none,
// and the kept bytes are then fetched again from the first.
std::string read_validator(const fs::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return {};
  // The one byte beyond the limit tells a full-length validator from a longer one: 1024 bytes read
  // are accepted, 1025 mean that the file is too long.
  char buffer[PartialArchive::kMostValidatorBytes + 1];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got <= 0 || static_cast<std::size_t>(got) > PartialArchive::kMostValidatorBytes) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  for (const char c : text) {
    // Where `char` is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return {};
  }
  return std::string(text);
}

Status write_small_file(const fs::path& path, const std::string& text) {
  const platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(path.string() + ": " + os_error_text(errno));
  // A short write counts as a failure too, since a cut validator would not match the one the host
  // gave.
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return fail(path.string() + ": " + os_error_text(errno));
  }
  return ok_status();
}

// The digest a partial archive's file belongs to, or empty when the name is not ours.
std::string digest_of(const fs::path& file) {
  const std::string name = file.filename().string();
  for (const auto suffix : {kDataSuffix, kValidatorSuffix}) {
    // The exact length makes the first 64 characters the whole stem: 72 in all for `.partial`, 74
    // for `.validator`. Other files in the folder give an empty digest, and the sweeps pass over
    // them.
    if (name.size() == 64 + suffix.size() && std::string_view(name).ends_with(suffix) &&
        is_digest(std::string_view(name).substr(0, 64))) {
      return name.substr(0, 64);
    }
  }
  return {};
}

}  // namespace

PartialArchive::PartialArchive(fs::path data_path, platform::UniqueFd data, std::string validator)
    : data_path_(std::move(data_path)), data_(std::move(data)), validator_(std::move(validator)) {}

Result<PartialArchive> PartialArchive::open(const fs::path& folder, std::string_view sha256) {
  if (!is_digest(sha256)) return fail("not a SHA-256 digest");
  const fs::path data_path = folder / (std::string(sha256) + std::string(kDataSuffix));
  platform::UniqueFd data(
      ::open(data_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!data) return fail(data_path.string() + ": " + os_error_text(errno));
  // The lock belongs to the open descriptor, not to the path, and ends when that is closed.
  // LOCK_NB makes a second launcher fail here at once instead of waiting for the first one's
  // download.
  if (::flock(data.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(data_path.string() + ": in use by another launcher");
  }
  struct stat info {};
  // Asks the descriptor rather than the path, so the answer is about the very file that was opened
  // and locked.
  if (::fstat(data.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    return fail(data_path.string() + ": not this user's file");
  }
  if (::lseek(data.get(), 0, SEEK_END) < 0) {
    return fail(data_path.string() + ": " + os_error_text(errno));
  }
  // Read only once the lock is held, so no other launcher that goes through `open` is replacing it
  // meanwhile.
  std::string validator = read_validator(validator_path(data_path));
  return PartialArchive(data_path, std::move(data), std::move(validator));
}

std::uint64_t PartialArchive::size() const {
  struct stat info {};
  // A failed query looks like an empty archive, so the caller has nothing to continue from.
  if (::fstat(data_.get(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

Status PartialArchive::read(const std::function<void(std::span<const unsigned char>)>& consume,
                            std::size_t piece) const {
  auto buffer = std::make_unique<unsigned char[]>(piece);
  off_t offset = 0;
  for (;;) {
    // `pread` takes its own offset and leaves the descriptor's position alone. With 10 bytes kept
    // and a piece of 4, `consume` gets 4, 4 and 2 bytes, then a read of 0 ends the loop. `piece`
    // must be above zero, or the first read already looks like the end.
    const ssize_t got = ::pread(data_.get(), buffer.get(), piece, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(data_path_.string() + ": " + os_error_text(errno));
    if (got == 0) break;
    consume({buffer.get(), static_cast<std::size_t>(got)});
    offset += got;
  }
  // Later writes continue at the end.
  if (::lseek(data_.get(), 0, SEEK_END) < 0) {
    return fail(data_path_.string() + ": " + os_error_text(errno));
  }
  return ok_status();
}

Status PartialArchive::restart(const std::string& validator) {
  // The old bytes go before the new validator is written: a stop in between leaves an empty file,
  // never old bytes beside a new validator. Truncating does not move the position, so without the
  // seek the next write would leave a gap of zeros at the front.
  if (::ftruncate(data_.get(), 0) != 0 || ::lseek(data_.get(), 0, SEEK_SET) < 0) {
    return fail(data_path_.string() + ": " + os_error_text(errno));
  }
  validator_ = validator;
  const fs::path path = validator_path(data_path_);
  if (validator.empty()) {
    std::error_code ignored;
    // A validator left from an earlier download would otherwise be read back by the next `open` as
    // if it belonged to the new bytes.
    fs::remove(path, ignored);
    return ok_status();
  }
  return write_small_file(path, validator);
}

void PartialArchive::remove() {
  std::error_code ignored;
  fs::remove(validator_path(data_path_), ignored);
  // The descriptor stays open, so `fd()` remains valid, but what is written there now has no name
  // in the folder.
  fs::remove(data_path_, ignored);
  validator_.clear();
}

Result<fs::path> update_cache_folder(
    const std::function<std::optional<std::string>(const char* name)>& environment) {
  const auto found = platform::default_cache_folder(environment);
  if (!found) return fail("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  const fs::path folder = *found;
  if (auto made = make_private_folder(folder); !made) return fail(made.error());
  return folder;
}

void remove_partials_except(const fs::path& folder, std::string_view keep_sha256) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string digest = digest_of(it->path());
    // Each file of a pair is judged by itself. A digest that gets this far is not empty, so an
    // empty `keep_sha256` matches none.
    if (digest.empty() || digest == keep_sha256) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

void remove_stale_partials(const fs::path& folder, std::chrono::hours age) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string digest = digest_of(it->path());
    if (digest.empty()) continue;
    const fs::path data = folder / (digest + std::string(kDataSuffix));
    const fs::path validator = folder / (digest + std::string(kValidatorSuffix));
    std::error_code ignored;
    const bool whole = fs::exists(data, ignored) && fs::exists(validator, ignored);
    const auto touched = fs::last_write_time(data, ignored);
    // The data file's time decides for both files, so a validator does not age by itself. Once one
    // of a pair is removed the other is no longer whole and goes when the loop reaches it, in
    // whichever order the folder lists them. A time that cannot be read also means removal.
    if (!whole || ignored || now - touched > age) fs::remove(it->path(), ignored);
  }
}

}  // namespace varnel
