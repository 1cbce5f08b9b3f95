#include "update/tar_gz_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include "update/update_texts.hpp"

namespace varnel {
namespace {

// The error number libarchive gives failures that have no system error behind them.
constexpr int kNoErrno = -1;

std::string unreadable(struct archive* which) {
  const char* text = which != nullptr ? archive_error_string(which) : nullptr;
  if (text == nullptr) return kUnpackUnreadable;
  return std::string(kUnpackUnreadable) + ": " + text;
}

TarGzReader::Kind kind_of(struct archive_entry* entry) {
  // A hard link is stored as a file that names another one.
  if (archive_entry_hardlink(entry) != nullptr) return TarGzReader::Kind::HardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return TarGzReader::Kind::File;
    case AE_IFDIR:
      return TarGzReader::Kind::Folder;
    case AE_IFLNK:
      return TarGzReader::Kind::Link;
    default:
      return TarGzReader::Kind::Other;
  }
}

}  // namespace

TarGzReader::TarGzReader(const ArchiveBytes& archive)
    : archive_size_(archive.size()), chunks_(archive.chunks()) {
  if (auto opened = open(); !opened) opening_error_ = opened.error();
}

TarGzReader::~TarGzReader() {
  if (tar_ != nullptr) archive_read_free(tar_);
  if (gzip_ != nullptr) archive_read_free(gzip_);
}

Status TarGzReader::open() {
  gzip_ = archive_read_new();
  tar_ = archive_read_new();
  if (gzip_ == nullptr || tar_ == nullptr) return fail(unreadable(nullptr));
  // The gzip layer reads the archive as one raw stream. Only the built-in gzip decoder is
  // accepted (a build without zlib would run an outside program and answer a warning).
  if (archive_read_support_filter_gzip(gzip_) != ARCHIVE_OK ||
      archive_read_support_format_raw(gzip_) != ARCHIVE_OK ||
      archive_read_open(gzip_, this, nullptr, next_chunk, nullptr) != ARCHIVE_OK) {
    return fail(unreadable(gzip_));
  }
  // Exactly one filter below the raw stream, and that one gzip: a bare tar or zip has none,
  // a gzip inside the gzip two.
  if (archive_filter_count(gzip_) != 2 || archive_filter_code(gzip_, 0) != ARCHIVE_FILTER_GZIP) {
    return fail(kUnpackNotTarGz);
  }
  struct archive_entry* stream = nullptr;
  const int header = archive_read_next_header(gzip_, &stream);
  if (header == ARCHIVE_EOF) {
    unzipped_all_ = true;
  } else if (header != ARCHIVE_OK) {
    return fail(unreadable(gzip_));
  }

  if (archive_read_support_format_tar(tar_) != ARCHIVE_OK) return fail(unreadable(tar_));
  if (archive_read_open(tar_, this, nullptr, next_unzipped, nullptr) != ARCHIVE_OK) {
    if (!gzip_error_.empty()) return fail(gzip_error_);
    const char* why = archive_error_string(tar_);
    return fail(std::string(kUnpackNotTarGz) + (why != nullptr ? std::string(": ") + why : ""));
  }
  return ok_status();
}

ssize_t TarGzReader::next_chunk(struct archive*, void* self, const void** buffer) {
  auto& reader = *static_cast<TarGzReader*>(self);
  if (reader.next_chunk_ == reader.chunks_.size()) return 0;
  const auto chunk = reader.chunks_[reader.next_chunk_++];
  *buffer = chunk.data();
  return static_cast<ssize_t>(chunk.size());
}

ssize_t TarGzReader::next_unzipped(struct archive* tar, void* self, const void** buffer) {
  auto& reader = *static_cast<TarGzReader*>(self);
  while (!reader.unzipped_all_) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader.gzip_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      reader.gzip_error_ = unreadable(reader.gzip_);
      archive_set_error(tar, kNoErrno, "%s", reader.gzip_error_.c_str());
      return ARCHIVE_FATAL;
    }
    if (size == 0) continue;
    *buffer = block;
    return static_cast<ssize_t>(size);
  }
  reader.unzipped_all_ = true;
  return 0;
}

Result<std::optional<TarGzReader::Entry>> TarGzReader::next() {
  if (opening_error_) return fail(*opening_error_);
  struct archive_entry* entry = nullptr;
  const int status = archive_read_next_header(tar_, &entry);
  if (status == ARCHIVE_EOF) return std::optional<Entry>();
  // A warning (a name in another character set, an extended header member it ignores)
  // still describes the entry as it will be written.
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(failure());

  Entry result;
  if (const char* name = archive_entry_pathname(entry)) result.name = name;
  result.kind = kind_of(entry);
  if (result.kind == Kind::HardLink) result.link = archive_entry_hardlink(entry);
  if (result.kind == Kind::Link) {
    const char* target = archive_entry_symlink(entry);
    result.link = target != nullptr ? target : "";
  }
  result.mode = static_cast<unsigned>(archive_entry_perm(entry));
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
    result.size = static_cast<std::uint64_t>(archive_entry_size(entry));
  }
  if (archive_entry_mtime_is_set(entry)) {
    result.mtime_seconds = archive_entry_mtime(entry);
    result.mtime_nanoseconds = archive_entry_mtime_nsec(entry);
  }
  return std::optional<Entry>(std::move(result));
}

Result<TarGzReader::Data> TarGzReader::read() {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  const int status = archive_read_data_block(tar_, &block, &size, &offset);
  if (status == ARCHIVE_EOF) return Data{.offset = 0, .bytes = {}, .done = true};
  if (status != ARCHIVE_OK || offset < 0) return fail(failure());
  return Data{.offset = static_cast<std::uint64_t>(offset),
              .bytes = {static_cast<const unsigned char*>(block), size}};
}

Status TarGzReader::finish() {
  if (opening_error_) return fail(*opening_error_);
  // Whatever the tar reader left of the gzip stream (the zeros after the archive's end).
  const void* ignored = nullptr;
  while (next_unzipped(tar_, this, &ignored) > 0) {
  }
  if (!gzip_error_.empty()) return fail(gzip_error_);
  // The gzip decoder stops before bytes that do not start another gzip member, such as a
  // member of another compression.
  if (archive_filter_bytes(gzip_, -1) != static_cast<la_int64_t>(archive_size_)) {
    return fail(kUnpackTrailingBytes);
  }
  return ok_status();
}

std::string TarGzReader::failure() const {
  if (!gzip_error_.empty()) return gzip_error_;
  return unreadable(tar_);
}

}  // namespace varnel
