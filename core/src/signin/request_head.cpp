#include "signin/request_head.hpp"

#include <vector>

namespace varnel::signin {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string_view> lines_of(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return lines;
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<LoopbackRequest> parse_request_head(std::string_view head) {
  const auto lines = lines_of(head);
  if (lines.empty()) return std::nullopt;

  // Request line: method, target, version, separated by single spaces.
  const std::string_view line = lines.front();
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
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = lines[i].substr(0, colon);
    if (!found_language && same_ignoring_case(name, "accept-language")) {
      request.accept_language = std::string(trim(lines[i].substr(colon + 1)));
      found_language = true;
    }
  }
  return request;
}

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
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
