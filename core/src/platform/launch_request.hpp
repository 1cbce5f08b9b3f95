#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// What a second launch hands over to the running launcher.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over message: one line of JSON, {"args":[...],"cwd":"..."} and a line feed, never
// longer than this. Arguments that would make it longer are left off from the end (the
// running launcher only needs to learn that a launch happened); the owner answers "ok\n".
inline constexpr std::size_t kMaxLaunchRequestBytes = std::size_t{1} << 20;
inline constexpr std::string_view kLaunchRequestAck = "ok\n";
std::string encode_launch_request(const LaunchRequest& request);
// Null for anything but one such message (a missing line feed at the end is allowed).
std::optional<LaunchRequest> decode_launch_request(std::string_view line);

}  // namespace varnel::platform
