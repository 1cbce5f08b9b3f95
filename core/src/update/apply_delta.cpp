/*
 * Builds a new bundle folder out of the installed bundle and a delta held in memory as a row of
 * blocks. apply_delta reads the layout, then the index, and compares both versions before anything
 * is written; build_tree then makes folders, files and links in that order. The bytes of each file
 * come from copy_entry or decompress_entry and pass through a NewFile, which holds them to the
 * listed size and digest. Errors travel up as a Status, and apply_delta removes the partly built
 * folder when build_tree fails.
 */
#include "update/apply_delta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <vector>

#include <zstd.h>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/write_all.hpp"
#include "platform/unique_fd.hpp"
#include "update/delta_package.hpp"
#include "update/manifest.hpp"

namespace fs = std::filesystem;

namespace varnel {
namespace {

using Pieces = std::vector<std::span<const unsigned char>>;
constexpr std::size_t kReadSize = std::size_t{1} << 20;
// zstd's largest frame header, and the largest window a 64-bit build can decode (2 GiB); the
// window actually allocated never exceeds the size the frame declares.
constexpr std::size_t kFrameHeaderMost = 18;
constexpr int kLargestWindowLog = 31;

// Calls `use` with the bytes [offset, offset + length) of the delta, one block at a time.
void for_each_piece(const Pieces& chunks, std::uint64_t offset, std::uint64_t length,
                    const std::function<bool(std::span<const unsigned char>)>& use) {
  // `at` is where the current block starts within the delta. With blocks of 4 and 6 bytes, offset
  // 3 and length 5 give 1 byte from the first block and 4 from the second. A range that runs past
  // the last block just ends early, so callers must notice missing bytes themselves; `use` stops
  // the walk by returning false.
  std::uint64_t at = 0;
  for (const auto chunk : chunks) {
    if (length == 0) return;
    const std::uint64_t end = at + chunk.size();
    if (offset < end) {
      const std::size_t from = static_cast<std::size_t>(offset - at);
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size() - from, length));
      if (!use(chunk.subspan(from, take))) return;
      offset += take;
      length -= take;
    }
    at = end;
  }
}

// Joins a range that may cross blocks into one text, for readers that need it in one piece.
std::string copy_range(const Pieces& chunks, std::uint64_t offset, std::uint64_t length) {
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for_each_piece(chunks, offset, length, [&](std::span<const unsigned char> piece) {
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  return out;
}

// Versions count as the same when version_gt ranks neither above the other, even if they are
// spelled differently.
bool same_version(std::string_view a, std::string_view b) {
  return !version_gt(a, b) && !version_gt(b, a);
}

// Reads errno, so it must be called right after the system call that failed.
std::string failed_at(const std::string& step, const fs::path& path) {
  return step + " " + path.string() + ": " + os_error_text(errno);
}

// A new file, written once and checked against its listed size and digest as it is written.
class NewFile {
 public:
  // Keeps a reference to `entry`, which must outlive this object. The calls go open, then write as
  // often as needed, then finish.
  NewFile(const fs::path& path, const DeltaFile& entry) : path_(path), entry_(entry) {}

  Status open() {
    // O_EXCL makes a path listed twice fail instead of overwriting the first file. The file stays
    // private to its owner until finish sets the listed mode.
    fd_ = platform::UniqueFd(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) return fail(failed_at("cannot create", path_));
    return ok_status();
  }

  Status write(std::span<const unsigned char> bytes) {
    // Counted before writing, so a frame that unpacks to more than its listed size never puts the
    // excess on disk.
    written_ += bytes.size();
    if (written_ > entry_.size) return fail("longer than listed: " + entry_.path);
    sha_.update(bytes);
    if (auto wrote = write_all(fd_.get(), bytes); !wrote) {
      return fail("cannot write " + path_.string() + ": " + wrote.error());
    }
    return ok_status();
  }

  // The file counts as good only after this call: write can catch a file that is too long, but not
  // one that is short or has wrong contents.
  Status finish() {
    if (written_ != entry_.size) return fail("shorter than listed: " + entry_.path);
    if (sha_.hex_digest() != entry_.sha256)
      return fail("digest differs from the list: " + entry_.path);
    // Set-id and sticky bits never come from an update.
    if (::fchmod(fd_.get(), entry_.mode & 0777) != 0)
      return fail(failed_at("cannot set the mode of", path_));
    return ok_status();
  }

 private:
  fs::path path_;
  const DeltaFile& entry_;
  platform::UniqueFd fd_;
  Sha256 sha_;
  std::uint64_t written_ = 0;
};

// The installed file a patch or copy starts from: a regular file inside the old bundle.
Result<platform::UniqueFd> open_old(const fs::path& old_bundle, const DeltaFile& entry) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The type is then checked on
  // the open descriptor, so it belongs to the very file that will be read.
  const fs::path path = old_bundle / entry.from;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail("the installed file is missing: " + entry.from);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("the installed file is not a plain file: " + entry.from);
  }
  return fd;
}

// Copies an installed file that did not change, checking it on the way.
Status copy_entry(const fs::path& old_bundle, const DeltaFile& entry, NewFile& out) {
  // A copy must list the same digest for source and result; a changed file has to come as a patch
  // or whole.
  if (entry.from_sha256 != entry.sha256) return fail("a copy that changes its file: " + entry.path);
  auto old = open_old(old_bundle, entry);
  if (!old) return fail(old.error());
  Sha256 source;
  std::vector<unsigned char> buffer(kReadSize);
  for (;;) {
    const ssize_t got = ::read(old.value().get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(failed_at("cannot read", old_bundle / entry.from));
    if (got == 0) break;
    const std::span<const unsigned char> piece(buffer.data(), static_cast<std::size_t>(got));
    source.update(piece);
    if (auto wrote = out.write(piece); !wrote) return wrote;
  }
  // Known only after the last byte, when the copy is already written; the failure makes
  // apply_delta remove it with the rest of the tree.
  if (source.hex_digest() != entry.from_sha256)
    return fail("the installed file was changed: " + entry.from);
  return ok_status();
}

// Loads the whole installed file, because zstd needs the old contents in one block of memory as
// the prefix of a patch.
Result<std::vector<unsigned char>> read_old(const fs::path& old_bundle, const DeltaFile& entry,
                                            std::uint64_t cap) {
  auto old = open_old(old_bundle, entry);
  if (!old) return fail(old.error());
  struct stat info {};
  ::fstat(old.value().get(), &info);
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(info.st_size) > cap)
    return fail("the installed file is too large: " + entry.from);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(old.value().get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(failed_at("cannot read", old_bundle / entry.from));
    // read gives 0 at the end of the file; without this exit, a file that shrank after fstat would
    // keep the loop going for ever.
    if (got == 0) return fail("the installed file changed while it was read: " + entry.from);
    have += static_cast<std::size_t>(got);
  }
  Sha256 sha;
  sha.update(bytes);
  if (sha.hex_digest() != entry.from_sha256)
    return fail("the installed file was changed: " + entry.from);
  return bytes;
}

// Decompresses one zstd frame (against `prefix` for a patch) into the new file.
Status decompress_entry(const Pieces& chunks, std::uint64_t payload_offset, const DeltaFile& entry,
                        std::span<const unsigned char> prefix, NewFile& out) {
  // Blob offsets count from the start of the payload, not of the delta. The header may cross a
  // block border, so its bytes are joined first.
  const std::string head = copy_range(chunks, payload_offset + entry.blob.offset,
                                      std::min<std::uint64_t>(entry.blob.length, kFrameHeaderMost));
  // When the frame declares no size or the header is damaged, zstd returns a huge special value,
  // which fails the same comparison.
  const unsigned long long declared = ZSTD_getFrameContentSize(head.data(), head.size());
  if (declared != entry.size)
    return fail("the compressed size does not match the list: " + entry.path);

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return fail("out of memory");
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kLargestWindowLog);
  // zstd keeps a reference to the prefix and does not copy it, so the old bytes must stay alive
  // and unchanged until the frame is decoded.
  if (!prefix.empty()) ZSTD_DCtx_refPrefix(context.get(), prefix.data(), prefix.size());

  std::vector<unsigned char> buffer(ZSTD_DStreamOutSize());
  Status status = ok_status();
  std::size_t last = 1;
  bool ended = false;
  // for_each_piece returns nothing, so the callback leaves its error in `status` and its progress
  // in `ended`. The context carries the decoder's state from one block to the next.
  for_each_piece(chunks, payload_offset + entry.blob.offset, entry.blob.length,
                 [&](std::span<const unsigned char> piece) {
                   ZSTD_inBuffer in{piece.data(), piece.size(), 0};
                   while (in.pos < in.size) {
                     // Input left over after a finished frame is refused here; otherwise zstd
                     // would take it as the start of another frame.
                     if (ended) {
                       status = fail("data after the end of a frame: " + entry.path);
                       return false;
                     }
                     ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
                     last = ZSTD_decompressStream(context.get(), &output, &in);
                     if (ZSTD_isError(last)) {
                       status = fail(std::string("damaged patch for ") + entry.path + ": " +
                                     ZSTD_getErrorName(last));
                       return false;
                     }
                     if (output.pos > 0) {
                       status = out.write({buffer.data(), output.pos});
                       if (!status) return false;
                     }
                     // zstd returns 0 once a frame is fully decoded and flushed; other results
                     // that are not errors mean there is more to come.
                     ended = last == 0;
                   }
                   return true;
                 });
  if (!status) return status;
  // Catches a blob cut off inside its frame, and an empty one, for which the callback never runs.
  if (!ended) return fail("a patch ends early: " + entry.path);
  return ok_status();
}

Status build_tree(const Pieces& chunks, const DeltaLayout& layout, const DeltaIndex& index,
                  const DeltaTarget& target) {
  std::uint64_t total = 0;
  for (const auto& file : index.files) {
    // Subtracting from the cap avoids an overflow in the sum, and `total` never exceeds the cap.
    // With a cap of 10 and 7 used, a file of 4 is refused because 4 > 3. NewFile holds files to
    // these sizes, so the sum also bounds what is written.
    if (file.size > target.unpack_cap - total) return fail("the new tree is larger than allowed");
    total += file.size;
  }
  // mkdir fails when the path already exists, so the tree is never built into a folder that
  // appeared after the caller's check.
  if (::mkdir(target.new_bundle.c_str(), 0755) != 0)
    return fail(failed_at("cannot create", target.new_bundle));

  // A parent's path is a prefix of its children's paths and sorts before them, so a listed parent
  // is made at its own turn. The index is const, hence the copy.
  std::vector<DeltaFolder> folders = index.folders;
  std::sort(folders.begin(), folders.end(),
            [](const DeltaFolder& a, const DeltaFolder& b) { return a.path < b.path; });
  std::error_code error;
  for (const auto& folder : folders) {
    const fs::path path = target.new_bundle / folder.path;
    fs::create_directories(path, error);
    if (error) return fail("cannot create " + path.string() + ": " + error.message());
    // The owner keeps full access, or the files and links could not be made inside: a listed 0555
    // becomes 0755.
    if (::chmod(path.c_str(), (folder.mode & 0777) | 0700) != 0)
      return fail(failed_at("cannot set the mode of", path));
  }
  for (const auto& file : index.files) {
    const fs::path path = target.new_bundle / file.path;
    // Covers files whose folder has no entry of its own in the index.
    fs::create_directories(path.parent_path(), error);
    if (error) return fail("cannot create " + path.parent_path().string() + ": " + error.message());
    NewFile out(path, file);
    if (auto opened = out.open(); !opened) return opened;
    Status made = ok_status();
    switch (file.source) {
      case DeltaSource::Copy:
        made = copy_entry(target.old_bundle, file, out);
        break;
      case DeltaSource::Whole:
        made = decompress_entry(chunks, layout.payload_offset, file, {}, out);
        break;
      case DeltaSource::Patch: {
        // `old` lives until the end of this case, which keeps the prefix valid while
        // decompress_entry runs and frees it before the next file.
        auto old = read_old(target.old_bundle, file, target.unpack_cap);
        if (!old) return fail(old.error());
        made = decompress_entry(chunks, layout.payload_offset, file, old.value(), out);
        break;
      }
    }
    if (!made) return made;
    if (auto finished = out.finish(); !finished) return finished;
  }
  if (target.reached) target.reached("delta-files-written");
  // Links last, so nothing is ever written through one.
  for (const auto& link : index.links) {
    // symlink does not replace anything, so a link listed at the path of a file or folder already
    // made is an error.
    const fs::path path = target.new_bundle / link.path;
    fs::create_directories(path.parent_path(), error);
    if (error) return fail("cannot create " + path.parent_path().string() + ": " + error.message());
    if (::symlink(link.target.c_str(), path.c_str()) != 0)
      return fail(failed_at("cannot link", path));
  }
  return ok_status();
}

}  // namespace

Status apply_delta(const ArchiveBytes& delta, const DeltaTarget& target) {
  // The pieces are views, so `delta` has to stay alive until the tree is built.
  const Pieces chunks = delta.chunks();
  const std::string first = copy_range(chunks, 0, 16);
  auto layout = read_delta_layout(
      {reinterpret_cast<const unsigned char*>(first.data()), first.size()}, delta.size());
  if (!layout) return fail(layout.error());
  const std::string index_text =
      copy_range(chunks, layout.value().index_offset, layout.value().index_length);
  auto index = parse_delta_index(index_text, layout.value().payload_size);
  if (!index) return fail(index.error());
  // Both version checks come before the first write, so a delta for another release leaves the
  // disk untouched.
  if (!same_version(index.value().from_version, target.from_version)) {
    return fail("the delta starts from " + index.value().from_version + ", not " +
                std::string(target.from_version));
  }
  if (!same_version(index.value().to_version, target.to_version)) {
    return fail("the delta leads to " + index.value().to_version + ", not " +
                std::string(target.to_version));
  }
  std::error_code exists_error;
  // symlink_status does not follow links, so even a dangling link counts as taken. The check comes
  // first because a failed build removes `new_bundle`, and that must not hit something that stood
  // there before.
  if (fs::exists(fs::symlink_status(target.new_bundle, exists_error))) {
    return fail("the new bundle's place is taken: " + target.new_bundle.string());
  }
  Status built = build_tree(chunks, layout.value(), index.value(), target);
  if (!built) {
    // A failed cleanup is ignored, so the caller gets the reason the build failed.
    std::error_code ignored;
    fs::remove_all(target.new_bundle, ignored);
  }
  return built;
}

}  // namespace varnel
