#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "update/archive_bytes.hpp"

struct archive;

namespace varnel {

// Reads a release archive entry by entry: one tar archive (ustar, pax or GNU) in one gzip
// stream, nothing else. A plain tar, a zip, a gzip inside the gzip, or anything but gzip
// after the gzip stream is refused; the bytes are read where they lie, never copied whole.
// Failure texts are the cause alone.
class TarGzReader {
 public:
  enum class Kind { File, Folder, Link, HardLink, Other };

  struct Entry {
    // As stored; null when the name could not be read.
    std::optional<std::string> name;
    Kind kind = Kind::Other;
    // What a symbolic or hard link points at.
    std::string link;
    // The permission bits, set-id and sticky bits included.
    unsigned mode = 0;
    // The size a file announces (its data may be sparse); none when unknown.
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime_seconds;
    long mtime_nanoseconds = 0;
  };

  // A piece of the current file's data, at `offset` from the file's start. Pieces come in
  // order; the gaps between them (sparse files) are zeros. `done` says the data has ended.
  struct Data {
    std::uint64_t offset = 0;
    std::span<const unsigned char> bytes;
    bool done = false;
  };

  explicit TarGzReader(const ArchiveBytes& archive);
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  // The next entry, or none after the last one.
  Result<std::optional<Entry>> next();
  // The next piece of the entry that next() returned last.
  Result<Data> read();
  // After the last entry: reads the rest of the gzip stream and checks that the archive
  // ends with it.
  Status finish();

 private:
  // libarchive's read callbacks: the archive's blocks for the gzip layer, the gzip layer's
  // output for the tar reader.
  static ssize_t next_chunk(struct archive* gzip, void* self, const void** buffer);
  static ssize_t next_unzipped(struct archive* tar, void* self, const void** buffer);
  Status open();
  // Why the tar reader failed, or the gzip layer beneath it.
  std::string failure() const;

  std::size_t archive_size_ = 0;
  std::vector<std::span<const unsigned char>> chunks_;
  std::size_t next_chunk_ = 0;
  // The gzip layer as one raw stream, and the tar reader that pulls from it.
  struct archive* gzip_ = nullptr;
  struct archive* tar_ = nullptr;
  bool unzipped_all_ = false;
  // Why opening failed, reported by the first next().
  std::optional<std::string> opening_error_;
  // What went wrong in the gzip layer while the tar reader pulled from it.
  std::string gzip_error_;
};

}  // namespace varnel
