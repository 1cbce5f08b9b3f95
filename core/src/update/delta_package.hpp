#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varnel {

// A delta update carries the whole tree of the new bundle, but only the bytes the installed
// bundle does not already have. Its layout on the wire:
//
//   "VRNLDLT1"                    8 bytes, the format's mark and number
//   index length                  8 bytes, unsigned little-endian
//   index                         UTF-8 JSON, described below
//   payload                       zstd frames, each named by an [offset, length] in the index,
//                                 counted from the payload's first byte
//
// The index:
//   {"format": 1, "from": "1.3.7", "to": "1.3.8",
//    "folders": [{"path": "Contents", "mode": 493}, ...],
//    "files":   [{"path": "...", "mode": 493, "size": N, "sha256": "<64 hex>",
//                 and exactly one of
//                 "whole": [offset, length]                         the file, compressed
//                 "patch": {"from": "<old path>", "sha256": "<old file's digest>",
//                           "blob": [offset, length]}               compressed against the old file
//                 "copy":  {"from": "<old path>", "sha256": "<old file's digest>"}}],
//    "links":   [{"path": "...", "target": "<relative target>"}],
//    "removed": ["<old path>", ...]}
//
// Paths are relative to the bundle folder, separated by "/", without "." or ".." components.
// Everything the new bundle holds is listed, so the tree built from a delta is checked entry
// by entry against the list; `removed` names what the old bundle had and the new one drops.

inline constexpr std::string_view kDeltaMark = "VRNLDLT1";
inline constexpr int kDeltaFormat = 1;

struct DeltaBlob {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

enum class DeltaSource { Whole, Patch, Copy };

struct DeltaFile {
  std::string path;
  std::uint32_t mode = 0644;
  std::uint64_t size = 0;
  std::string sha256;
  DeltaSource source = DeltaSource::Whole;
  // Whole and Patch.
  DeltaBlob blob;
  // Patch and Copy: the installed file the new one is made from, and its expected digest.
  std::string from;
  std::string from_sha256;
};

struct DeltaFolder {
  std::string path;
  std::uint32_t mode = 0755;
};

struct DeltaLink {
  std::string path;
  std::string target;
};

struct DeltaIndex {
  std::string from_version;
  std::string to_version;
  std::vector<DeltaFolder> folders;
  std::vector<DeltaFile> files;
  std::vector<DeltaLink> links;
  std::vector<std::string> removed;
};

// Reads and checks an index: member types, digests, paths that stay inside the bundle, links
// whose targets resolve inside it, no path listed twice and none below a link, and blobs that
// lie inside a payload of `payload_size` bytes. The failure text is the cause alone.
Result<DeltaIndex> parse_delta_index(std::string_view text, std::uint64_t payload_size);

// The index's text and where the payload starts, from the first bytes of a delta of
// `total_size` bytes. `head` must hold at least the mark, the length and the index.
struct DeltaLayout {
  std::uint64_t index_offset = 0;
  std::uint64_t index_length = 0;
  std::uint64_t payload_offset = 0;
  std::uint64_t payload_size = 0;
};
Result<DeltaLayout> read_delta_layout(std::span<const unsigned char> head,
                                      std::uint64_t total_size);

// True when `path` is a relative path of plain components: not empty, no leading "/", no
// "." or ".." and no empty component, no NUL.
bool is_plain_relative_path(std::string_view path);

// True when a link at `link_path` with the relative `target` resolves inside the bundle
// folder, judged on the names alone.
bool link_stays_inside(std::string_view link_path, std::string_view target);

// Writes the mark, the index length and the index: the start of a delta.
std::string delta_head(std::string_view index_json);

}  // namespace varnel
