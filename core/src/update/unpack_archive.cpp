/*
 * Each entry goes from the reader through checks of its name and kind into a staging tree, and
 * file data is counted against one budget, shared by the whole archive, before it is written.
 * Every stage returns a Status and stops at the first failure, which travels up to unpack_archive;
 * there the folder is removed and the cause gets its prefix. The order matters: next() yields an
 * entry, its data is read before the following next(), and reader and tree are finished only after
 * the last entry.
 */
#include "update/unpack_archive.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/write_all.hpp"
#include "update/staging_tree.hpp"
#include "update/tar_gz_reader.hpp"
#include "update/update_texts.hpp"

namespace varnel {
namespace {

using Entry = TarGzReader::Entry;
using Kind = TarGzReader::Kind;

// Bytes of file data counted before they are written, so the cap is never passed.
class Budget {
 public:
  explicit Budget(std::uint64_t cap) : cap_(cap) {}
  Status take(std::uint64_t bytes) {
    // used_ never exceeds cap_, so this subtraction cannot wrap, while used_ + bytes could. With a
    // cap of 100 and 90 used, 10 more pass; 11 are refused and used_ stays 90.
    if (bytes > cap_ - used_) {
      return fail(std::string(kUnpackTooLarge) + " (" + std::to_string(cap_) + " 바이트)");
    }
    used_ += bytes;
    return ok_status();
  }

 private:
  std::uint64_t cap_;
  std::uint64_t used_ = 0;
};

std::optional<timespec> mtime_of(const Entry& entry) {
  if (!entry.mtime_seconds) return std::nullopt;
  return timespec{static_cast<time_t>(*entry.mtime_seconds), entry.mtime_nanoseconds};
}

Status write_bytes(int fd, const StagingTree::Name& name, std::span<const unsigned char> bytes,
                   Budget& budget) {
  if (auto allowed = budget.take(bytes.size()); !allowed) return allowed;
  if (auto written = write_all(fd, bytes); !written) {
    return fail(std::string(kUnpackWriteFailed) + ": " + shown_name(name) + ": " + written.error());
  }
  return ok_status();
}

// The holes of a sparse file are written out as zeros, and counted like any other bytes.
Status write_zeros(int fd, const StagingTree::Name& name, std::uint64_t count, Budget& budget) {
  static const std::array<unsigned char, 64 * 1024> kZeros{};
  while (count > 0) {
    // One block per round: a hole of 150000 bytes goes out as 65536, 65536 and 18928.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
    if (auto written = write_bytes(fd, name, {kZeros.data(), take}, budget); !written) {
      return written;
    }
    count -= take;
  }
  return ok_status();
}

Status write_file(TarGzReader& reader, StagingTree& tree, const StagingTree::Name& name,
                  const Entry& entry, Budget& budget) {
  auto file = tree.create_file(name);
  if (!file) return fail(file.error());
  const int fd = file.value().get();
  std::uint64_t position = 0;
  for (;;) {
    auto data = reader.read();
    if (!data) return fail(data.error());
    if (data.value().done) break;
    const auto& piece = data.value();
    // An offset behind what is already written would wrap the unsigned gap below to a huge count,
    // so overlapping pieces end the unpacking.
    if (piece.offset < position) {
      return fail(std::string(kUnpackUnreadable) + ": " + shown_name(name));
    }
    // After 100 bytes, a piece at offset 4096 is preceded by 3996 zeros; adjoining pieces have a
    // gap of 0 and add none.
    if (auto filled = write_zeros(fd, name, piece.offset - position, budget); !filled) {
      return filled;
    }
    if (auto written = write_bytes(fd, name, piece.bytes, budget); !written) return written;
    position = piece.offset + piece.bytes.size();
  }
  // A sparse file may end in a hole.
  if (entry.size && *entry.size > position) {
    // Data ending at 4096 in a file announced as 10000 bytes gets 5904 more zeros.
    if (auto filled = write_zeros(fd, name, *entry.size - position, budget); !filled) {
      return filled;
    }
  }
  return tree.finish_file(name, fd, entry.mode, mtime_of(entry));
}

Status unpack_entry(TarGzReader& reader, StagingTree& tree, const Entry& entry, Budget& budget) {
  if (!entry.name) return fail(kUnpackUnnamed);
  const std::string shown = shown_name(*entry.name);
  // The name is judged before the kind, so an unsafe name is the cause reported even for a hard
  // link.
  const auto name = relative_name(*entry.name);
  if (!name) return fail(std::string(kUnpackUnsafeName) + ": " + shown);
  switch (entry.kind) {
    case Kind::HardLink:
      return fail(std::string(kUnpackHardLink) + ": " + shown + " -> " + shown_name(entry.link));
    case Kind::Other:
      return fail(std::string(kUnpackUnsupportedKind) + ": " + shown);
    case Kind::Folder:
      // "./", the folder itself.
      if (name->empty()) return ok_status();
      return tree.make_folder(*name, entry.mode, mtime_of(entry));
    case Kind::File:
    case Kind::Link:
      break;
  }
  // An empty relative name stands for the staging folder itself, which a file or link cannot
  // replace.
  if (name->empty()) return fail(std::string(kUnpackUnnamed) + ": " + shown);
  if (entry.kind == Kind::Link) return tree.make_link(*name, entry.link);
  return write_file(reader, tree, *name, entry, budget);
}

Status unpack_into(const ArchiveBytes& archive, const std::filesystem::path& folder,
                   std::uint64_t unpacked_cap) {
  auto tree = StagingTree::open(folder);
  if (!tree) return fail(tree.error());
  TarGzReader reader(archive);
  Budget budget(unpacked_cap);
  for (;;) {
    auto entry = reader.next();
    if (!entry) return fail(entry.error());
    if (!entry.value()) break;
    if (auto unpacked = unpack_entry(reader, tree.value(), *entry.value(), budget); !unpacked) {
      return unpacked;
    }
  }
  // Running out of entries is not yet success: bytes after the gzip stream are noticed only here.
  if (auto ended = reader.finish(); !ended) return ended;
  return tree.value().finish();
}

}  // namespace

Status unpack_archive(const ArchiveBytes& archive, const std::filesystem::path& folder,
                      std::uint64_t unpacked_cap) {
  auto unpacked = unpack_into(archive, folder, unpacked_cap);
  if (unpacked) return unpacked;
  // unpack_into has returned, so its tree and reader are already destroyed when the folder is
  // removed.
  remove_tree(folder);
  return fail(std::string(kUnpackFailed) + ": " + unpacked.error());
}

}  // namespace varnel
