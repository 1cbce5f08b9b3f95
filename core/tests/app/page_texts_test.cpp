/*
 * Guards the tables that turn the core's failure texts into codes for the page. One test compares
 * the checked-in TypeScript copy with what the core generates, one sends a sample of each row back
 * through text_code, and one fixes the matching order with a small table of its own.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/page_texts.hpp"
#include "base/page_text.hpp"

namespace varnel {
namespace {

// A failure as the page would receive it for the row: holes filled, a cause after a prefix.
std::string sample_of(const PageText& row) {
  std::string text(row.text);
  // A real failure of a prefix row has more text after the prefix, so the sample gets a tail.
  if (row.match == TextMatch::Prefix) text += "(cause)";
  // The search starts again from the front after each replacement. It ends because the filler
  // holds no braces.
  for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}")) {
    text.replace(at, 2, "name");
  }
  return text;
}

TEST(PageTexts, ThePageHoldsTheSameTablesAsTheCore) {
  std::ifstream file(std::string(VARNEL_SOURCE_DIR) + "/ui/src/nativeTexts.ts");
  ASSERT_TRUE(file) << "ui/src/nativeTexts.ts is missing; run scripts/text-table";
  std::stringstream checked_in;
  checked_in << file.rdbuf();
  EXPECT_EQ(checked_in.str(), page_text_module_source())
      << "the page's copy of the text tables is out of date; run scripts/text-table";
}

TEST(PageTexts, EveryRowIsRecognisedAsItsOwnCodeAndCodesAreWellFormed) {
  std::map<std::string_view, std::string_view> code_of_text;
  for (const auto& row : all_page_texts()) {
    SCOPED_TRACE(std::string(row.code) + " / " + std::string(row.text));
    const auto dot = row.code.find('.');
    ASSERT_NE(dot, std::string_view::npos);
    EXPECT_GT(dot, 0u);
    EXPECT_EQ(row.code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_.0123456789"),
              std::string_view::npos);
    EXPECT_FALSE(row.text.empty());
    // No shorter prefix of another code may take a row's failures.
    EXPECT_EQ(text_code(all_page_texts(), sample_of(row)), row.code);
    // emplace keeps an entry that is already there, so for a repeated text the iterator gives the
    // earlier row, and the message names that row's code.
    const auto [at, fresh] = code_of_text.emplace(row.text, row.code);
    EXPECT_TRUE(fresh) << "the same text is also a row of " << at->second;
  }
}

TEST(PageTexts, MatchingTakesExactRowsFirstThenTheLongestPrefixAndFillsPatternHoles) {
  const PageText table[] = {
      {"t.short", "tar", TextMatch::Prefix},
      {"t.long", "tar 해제", TextMatch::Prefix},
      {"t.exact", "tar 해제 실패"},
      {"t.pattern", "Command {} not {}", TextMatch::Pattern},
  };
  struct Case {
    const char* failure;
    std::optional<std::string_view> code;
  };
  // The first failure also begins with both prefixes, yet the exact row wins. With ": x" added the
  // exact row no longer fits, and the longer prefix beats "tar". A hole may be empty, as between
  // the two spaces of "Command  not ", or hold several words, as "x is" does. Letter case counts.
  const Case cases[] = {
      {"tar 해제 실패", "t.exact"},
      {"tar 해제 실패: x", "t.long"},
      {"tar", "t.short"},
      {"ta", std::nullopt},
      {"Command x not found", "t.pattern"},
      {"Command  not ", "t.pattern"},
      {"Command x is not found", "t.pattern"},
      {"Command x found", std::nullopt},
      {"command x not found", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(text_code(table, c.failure), c.code);
  }
}

}  // namespace
}  // namespace varnel
