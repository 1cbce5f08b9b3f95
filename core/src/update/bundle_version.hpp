#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// The text of the CFBundleShortVersionString entry of an Info.plist in XML form: the first
// <string> after that key, trimmed. None when the key, its string or its end is missing.
std::optional<std::string> plist_short_version(std::string_view plist);

// The same, read from <bundle>/Contents/Info.plist; none when the file cannot be read.
std::optional<std::string> bundle_short_version_of(const std::filesystem::path& bundle);

}  // namespace varnel
