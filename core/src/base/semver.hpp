#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// A semantic version as the launcher carries its own: MAJOR.MINOR.PATCH[-PRE][+BUILD].
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

}  // namespace varnel
