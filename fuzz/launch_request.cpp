// The message a second launch hands to the running launcher over the guard's socket. What
// decodes must survive the hand-over's own encoding unchanged.
#include "check.hpp"
#include "platform/posix/single_instance.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using varnel::platform::decode_launch_request;
  const auto request = decode_launch_request(varnel::fuzz::as_text(data, size));
  if (!request) return 0;
  const nlohmann::json message = {{"args", request->args}, {"cwd", request->cwd}};
  const auto again = decode_launch_request(message.dump() + "\n");
  varnel::fuzz::require(again && again->args == request->args && again->cwd == request->cwd,
                        "a decoded request hands over unchanged");
  return 0;
}
