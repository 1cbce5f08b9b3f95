/*
 * Checks that signup_url puts a supported locale into the path unchanged and uses ko for one that
 * is missing, empty or unknown.
 */
#include "signin/open_links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::signin {
namespace {

TEST(SignUpAddress, KeepsSupportedLanguagesExactlyAndFallsBackToKorean) {
  // Matching is exact, without trimming, case folding or prefixes: EN, a leading space before en,
  // and a bare zh all end up as ko.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "ko"}, {"en", "en"},  {"zh-cn", "zh-cn"}, {"zh-tw", "zh-tw"},
      {"ms", "ms"},         {"EN", "ko"},  {"ZH-TW", "ko"},    {"zh", "ko"},
      {"pt-br", "ko"},      {"fil", "ko"}, {"", "ko"},         {" en", "ko"},
  };
  for (const auto& [locale, language] : cases) {
    EXPECT_EQ(signup_url("https://acct.example", locale),
              "https://acct.example/" + language + "/login?mode=signup")
        << locale.value_or("(none)");
  }
}

}  // namespace
}  // namespace varnel::signin
