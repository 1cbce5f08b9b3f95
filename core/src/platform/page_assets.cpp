/*
 * Finds the embedded file for a request path, decompresses it and names its content type. Serving
 * tries several spellings of the path against the table and takes the first that exists. Nothing
 * is cached, so each request decompresses its entry anew.
 */
#include "platform/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace varnel {
namespace {

constexpr std::string_view kPageDocument = "/index.html";

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned parameter matters: std::tolower is undefined for negative values, which a plain
  // char can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"},
  }};
  // Only the last segment counts, so "/v1.2/readme" has no extension, while "/a/App.JS" gives
  // ".js".
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = lower(name.substr(dot));
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return std::string(type);
  }
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes out as the bytes written. Content larger than
  // recorded makes the decoder fail; smaller content is caught by the comparison.
  std::size_t decoded = asset.size;
  const auto status =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail("embedded asset " + std::string(asset.path) + " is corrupt");
  }
  return out;
}

// Exact, case-sensitive match; the first of duplicate entries wins. The pointer refers to the
// caller's entries, which must outlive it.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // "/about?x=1" tries "/about", "/about.html", "/about/index.html" and then "/index.html", so a
  // route known only to the page's script still loads the page.
  const std::string candidates[] = {std::string(path), std::string(path) + ".html",
                                    std::string(path) + "/index.html", std::string(kPageDocument)};
  for (const auto& candidate : candidates) {
    const EmbeddedAsset* entry = find(candidate);
    if (entry == nullptr) continue;
    auto bytes = decompress_asset(*entry);
    // A corrupt entry ends the search; falling through would answer with a different file.
    if (!bytes) return fail(bytes.error());
    // The type follows the entry found, not the request: "/about" answered by "/about.html" is
    // text/html.
    return ServedAsset{candidate, content_type_for(candidate), std::move(bytes).value()};
  }
  return fail("the page document is not embedded");
}

}  // namespace varnel
