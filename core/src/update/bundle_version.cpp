/*
 * Finds a bundle's version by plain text search in its Info.plist, with no XML parser, so anything
 * but the expected shape gives no version instead of an error.
 */
#include "update/bundle_version.hpp"

#include <fstream>

#include "base/text.hpp"

namespace varnel {

std::optional<std::string> plist_short_version(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  const auto key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::string_view rest = plist.substr(key + kKey.size());
  rest = trim_ascii(rest);
  // The string must follow the key directly; otherwise a later entry's text could be taken for the
  // version.
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  const auto end = rest.find(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view version = trim_ascii(rest.substr(0, end));
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

std::optional<std::string> bundle_short_version_of(const std::filesystem::path& bundle) {
  std::ifstream in(bundle / "Contents" / "Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  // An Info.plist is a few kilobytes; a larger file is read no further than this.
  std::string text(1 << 20, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file leaves the rest of the buffer zero, so it is cut to what was read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return plist_short_version(text);
}

}  // namespace varnel
