#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varnel {

// One file of the front end as the build compiled it in: Brotli-compressed bytes and the
// size they decompress to.
struct EmbeddedAsset {
  std::string_view path;  // from the page's root, with a leading slash: "/index.html"
  std::span<const unsigned char> compressed;
  std::size_t size;
};

// A file ready to answer a request of the page.
struct ServedAsset {
  std::string path;          // the table entry that answered
  std::string content_type;  // decided by the entry's extension
  std::string bytes;
};

// The embedded front end: a read-only table from path to compressed content.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

  // Answers a request path: the query and fragment are dropped, then the path itself, the
  // path with ".html", the path with "/index.html" and finally "/index.html" are tried in
  // turn. Fails only when not even the page document is in the table or an entry is corrupt.
  Result<ServedAsset> serve(std::string_view request_path) const;

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The content type of a file by its extension (case-insensitive).
std::string content_type_for(std::string_view path);

// Decompresses one entry; fails when the bytes are not Brotli or not of the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The page the build compiled in (the front end's build output, or the fallback page when
// the build had none) and the default window icon, a 32 x 32 PNG. Generated at build time.
std::span<const EmbeddedAsset> embedded_page_assets();
std::span<const EmbeddedAsset> embedded_window_icon();

}  // namespace varnel
