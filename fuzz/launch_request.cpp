// The message a second launch hands to the running launcher over the guard's socket. What
// decodes must survive the hand-over's own encoding: whole when it fits the message limit,
// otherwise with arguments left off from the end, never refused.
#include <algorithm>

#include "check.hpp"
#include "platform/launch_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace varnel::platform;
  using varnel::fuzz::require;
  const auto request = decode_launch_request(varnel::fuzz::as_text(data, size));
  if (!request) return 0;
  const std::string message = encode_launch_request(*request);
  require(message.size() <= kMaxLaunchRequestBytes, "a hand-over message stays within its limit");
  const auto again = decode_launch_request(message);
  require(again.has_value(), "the launcher decodes what it encodes");
  require(again->args.size() <= request->args.size() &&
              std::equal(again->args.begin(), again->args.end(), request->args.begin()),
          "arguments are handed over in order, cut only from the end");
  if (size <= kMaxLaunchRequestBytes / 2) {
    require(again->args == request->args && again->cwd == request->cwd,
            "a request well within the limit hands over unchanged");
  }
  return 0;
}
