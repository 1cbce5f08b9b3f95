#include "app/page_bridge.hpp"

#include "app/page_message.hpp"
#include "app/page_origin.hpp"
#include "base/log.hpp"

namespace varnel {

void PageBridge::receive(std::string_view page_uri, std::string_view message) {
  // Only the launcher's own page may reach the commands.
  if (!has_origin(page_uri, origin_)) {
    log::error("bridge message refused from " + std::string(page_uri.empty() ? "?" : page_uri));
    return;
  }
  auto read = read_page_message(message);
  // Without an id there is no call to answer; the page's own time-out ends it.
  if (!read.id) return;
  const std::int64_t id = *read.id;
  const std::uint64_t generation = channel_.generation();
  if (!read.call) {
    log::error("page message refused: " + read.call.error());
    channel_.settle(generation, id, fail(read.call.error()));
    return;
  }
  const std::string& name = read.call.value().cmd;
  const nlohmann::json& args = read.call.value().args;

  if (is_platform_command(name)) {
    if (auto allowed = permissions_.check(name); !allowed) {
      channel_.settle(generation, id, fail(allowed.error()));
      return;
    }
    channel_.settle(generation, id, platform_.call(name, args));
    return;
  }

  auto& channel = channel_;
  dispatcher_.dispatch(name, args, [generation, id, &channel](const CommandResult& result) {
    channel.settle(generation, id, result);
  });
}

}  // namespace varnel
