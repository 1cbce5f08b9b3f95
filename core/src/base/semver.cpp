/*
 * Turns version text into its parts and back. Parsing cuts the suffixes off the end first, so that
 * only the three dotted numbers are left to read; a fault in one part refuses the whole text.
 */
#include "base/semver.hpp"

#include <charconv>

namespace varnel {
namespace {

bool is_identifier_text(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  // Dots separate identifiers, so one at either end or two in a row would leave an empty
  // identifier.
  return part.front() != '.' && part.back() != '.' && part.find("..") == std::string_view::npos;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" is a number but "01" is not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for 64 bits sets the error, and a stray character as in "1x" stops the
  // reading before the end.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  // The build part goes first because it may hold a dash: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_text(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_text(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace varnel
