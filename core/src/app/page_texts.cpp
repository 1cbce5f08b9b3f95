/*
 * Joins the separate text tables into one list and renders that list as the source of a TypeScript
 * module. The list is built once and then shared, and the renderer walks it front to back, so
 * table order decides row order in the module.
 */
#include "app/page_texts.hpp"

#include <iterator>
#include <span>

#include <nlohmann/json.hpp>

#include "app/app_texts.hpp"
#include "base/http_texts.hpp"
#include "engine/engine_texts.hpp"
#include "signin/signin_texts.hpp"
#include "update/update_texts.hpp"

namespace varnel {
namespace {

std::string_view match_name(TextMatch match) {
  switch (match) {
    case TextMatch::Exact:
      return "exact";
    case TextMatch::Prefix:
      return "prefix";
    case TextMatch::Pattern:
      return "pattern";
  }
  return "exact";
}

std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false);
}

}  // namespace

const std::vector<PageText>& all_page_texts() {
  static const std::vector<PageText> all = [] {
    std::vector<PageText> rows;
    for (std::span<const PageText> table :
         {std::span<const PageText>(kHttpPageTexts), std::span<const PageText>(kEnginePageTexts),
          std::span<const PageText>(signin::texts::kSigninPageTexts),
          std::span<const PageText>(signin::texts::kServicePageTexts),
          std::span<const PageText>(kUpdatePageTexts),
          std::span<const PageText>(texts::kAppPageTexts)}) {
      rows.insert(rows.end(), table.begin(), table.end());
    }
    return rows;
  }();
  return all;
}

std::string page_text_module_source() {
  std::string out =
      "// Made by tools/text-table from the core's text tables (core/src/*/*_texts.hpp); do not\n"
      "// edit by hand. After changing a table, run scripts/text-table.\n"
      "export const NATIVE_TEXTS = [\n";
  for (const auto& row : all_page_texts()) {
    // The match word needs no escaping, because match_name returns one of three plain words.
    out += "  { code: " + quoted(row.code) + ", text: " + quoted(row.text) + ", match: \"" +
           std::string(match_name(row.match)) + "\" },\n";
  }
  out += "] as const;\n";
  return out;
}

}  // namespace varnel
