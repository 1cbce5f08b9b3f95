#pragma once

#include <optional>
#include <span>
#include <string_view>

// The failure texts a command can answer the page with, each under a stable code. Every module
// keeps one table of them in its texts header; the page holds a generated copy of all tables
// (tools/text-table) and maps each code to a sentence of its own, so the texts themselves never
// change for the page's sake. The codes also name failures in the log.
namespace varnel {

enum class TextMatch {
  // The failure is exactly the text.
  Exact,
  // The failure starts with the text; a cause or a note follows.
  Prefix,
  // Each "{}" in the text stands for any run of characters (names, keys).
  Pattern,
};

// One row of a module's table. The code is "<module>.<name>" in lower snake case and never
// changes once released; several rows may share a code when one failure has several spellings.
struct PageText {
  std::string_view code;
  std::string_view text;
  TextMatch match = TextMatch::Exact;
};

bool text_matches(const PageText& row, std::string_view failure);

// The code of the row that recognises `failure`: an exact row first, else the matching row
// with the longest text, so a longer prefix wins over a shorter one.
std::optional<std::string_view> text_code(std::span<const PageText> table,
                                          std::string_view failure);

}  // namespace varnel
