/*
 * Finds the table row that recognises a failure text and hands back its code. text_code asks
 * text_matches about each row, which compares by the row's kind and leaves texts with holes to
 * pattern_matches.
 */
#include "base/page_text.hpp"

namespace varnel {
namespace {

constexpr std::string_view kHole = "{}";

// For "key {} in {}!" and "key x in y!", the opening "key " is cut, " in " is found after "x", and
// the remaining "y!" must end with "!".
bool pattern_matches(std::string_view pattern, std::string_view failure) {
  const auto first_hole = pattern.find(kHole);
  if (first_hole == std::string_view::npos) return pattern == failure;
  if (!failure.starts_with(pattern.substr(0, first_hole))) return false;
  failure.remove_prefix(first_hole);
  pattern.remove_prefix(first_hole + kHole.size());
  // Each literal piece after a hole is taken at its first place; the last piece must end the
  // failure.
  while (true) {
    const auto hole = pattern.find(kHole);
    const std::string_view piece = pattern.substr(0, hole);
    // A pattern ending in a hole has an empty last piece, which whatever is left satisfies.
    if (hole == std::string_view::npos) return failure.ends_with(piece);
    const auto at = failure.find(piece);
    if (at == std::string_view::npos) return false;
    failure.remove_prefix(at + piece.size());
    pattern.remove_prefix(hole + kHole.size());
  }
}

}  // namespace

bool text_matches(const PageText& row, std::string_view failure) {
  switch (row.match) {
    case TextMatch::Exact:
      return failure == row.text;
    case TextMatch::Prefix:
      return failure.starts_with(row.text);
    case TextMatch::Pattern:
      return pattern_matches(row.text, failure);
  }
  return false;
}

std::optional<std::string_view> text_code(std::span<const PageText> table,
                                          std::string_view failure) {
  const PageText* best = nullptr;
  for (const auto& row : table) {
    if (!text_matches(row, failure)) continue;
    if (row.match == TextMatch::Exact) return row.code;
    // On equal lengths the earlier row stays.
    if (best == nullptr || row.text.size() > best->text.size()) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  return best->code;
}

}  // namespace varnel
