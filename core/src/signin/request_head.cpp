/*
 * Turns the text of a browser's request into a target and a language, and picks single values out
 * of such a target. Parsing is all or nothing: one malformed line refuses the whole head. Both
 * functions work on views into the caller's text and copy what they return, so the results outlive
 * that text.
 */
#include "signin/request_head.hpp"

#include "base/text.hpp"

namespace varnel::signin {
namespace {

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<LoopbackRequest> parse_request_head(std::string_view head) {
  const auto lines = split_lines(head);
  if (lines.empty()) return std::nullopt;

  // Request line: method, target, version, separated by single spaces.
  const std::string_view line = lines.front();
  // In "GET /cb?code=1 HTTP/1.1" the spaces are at 3 and 14, so the target is the 10 characters
  // from 4 on.
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == 0 || last_space == first_space) {
    return std::nullopt;
  }
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  for (const char c : method) {
    if (!is_token_char(c)) return std::nullopt;
  }
  if (target.empty() || target.find(' ') != std::string_view::npos) return std::nullopt;
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") return std::nullopt;

  LoopbackRequest request{std::string(target), {}};
  bool found_language = false;
  // The loop goes on after the language is found, so a later line without a colon still refuses
  // the head.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = lines[i].substr(0, colon);
    // The flag, not an empty value, marks the header as seen, so an empty first one still wins.
    if (!found_language && equal_ignoring_ascii_case(name, "accept-language")) {
      request.accept_language = std::string(trim_ascii(lines[i].substr(colon + 1)));
      found_language = true;
    }
  }
  return request;
}

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  // Without a second "?" find gives npos and the query stays whole. In "/cb?a=1&code=x=y" the key
  // "code" gives "x=y", because only the first "=" splits a piece.
  query = query.substr(0, query.find('?'));
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos && piece.substr(0, equals) == key) {
      return std::string(piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace varnel::signin
