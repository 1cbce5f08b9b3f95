/*
 * Turns a launch request into one bounded line of JSON and back. Encoding counts the bytes before
 * appending and leaves off what does not fit, while decoding accepts only the expected shape and
 * otherwise returns nothing.
 */
#include "platform/launch_request.hpp"

#include <nlohmann/json.hpp>

namespace varnel::platform {

std::string encode_launch_request(const LaunchRequest& request) {
  const auto text = [](const std::string& value) {
    // Arguments and paths may hold invalid UTF-8, on which dump would throw by default; here it
    // puts in replacement characters.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // {"args":[A,B],"cwd":C} and a line feed.
  std::string cwd = text(request.cwd);
  std::string line = "{\"args\":[";
  // The frame takes 9 + 10 = 19 bytes, so with the directory "/a" (4 bytes quoted) the count
  // starts at 23.
  const std::size_t fixed = line.size() + std::string_view("],\"cwd\":}\n").size();
  if (fixed + cwd.size() > kMaxLaunchRequestBytes) cwd = "\"\"";
  std::size_t size = fixed + cwd.size();
  bool first = true;
  for (const auto& arg : request.args) {
    const std::string item = text(arg);
    const std::size_t grows = item.size() + (first ? 0 : 1);
    // Stopping, rather than skipping to a shorter argument, keeps the sent ones an unbroken run
    // from the first.
    if (size + grows > kMaxLaunchRequestBytes) break;
    if (!first) line += ',';
    line += item;
    size += grows;
    first = false;
  }
  line += "],\"cwd\":" + cwd + "}\n";
  return line;
}

std::optional<LaunchRequest> decode_launch_request(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value, which the object test below
  // rejects.
  const auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  LaunchRequest request;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    request.args.push_back(arg.get<std::string>());
  }
  request.cwd = cwd->get<std::string>();
  return request;
}

}  // namespace varnel::platform
