#include "app/page_bridge.hpp"

#include "app/page_origin.hpp"
#include "base/log.hpp"

namespace varnel {

void PageBridge::receive(std::string_view page_uri, std::string_view message) {
  // Only the launcher's own page may reach the commands.
  if (!has_origin(page_uri, origin_)) {
    log::error("bridge message refused from " + std::string(page_uri.empty() ? "?" : page_uri));
    return;
  }
  const auto call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return;
  const auto id_field = call.find("id");
  if (id_field == call.end() || !id_field->is_number_integer()) return;
  const std::int64_t id = id_field->get<std::int64_t>();

  const auto cmd_field = call.find("cmd");
  if (cmd_field == call.end() || !cmd_field->is_string()) {
    channel_.settle(id, fail("Command  not found"));
    return;
  }
  const std::string name = cmd_field->get<std::string>();
  const nlohmann::json args = call.value("args", nlohmann::json::object());

  if (is_platform_command(name)) {
    if (auto allowed = permissions_.check(name); !allowed) {
      channel_.settle(id, fail(allowed.error()));
      return;
    }
    channel_.settle(id, platform_.call(name, args));
    return;
  }

  auto& channel = channel_;
  dispatcher_.dispatch(name, args,
                       [id, &channel](const CommandResult& result) { channel.settle(id, result); });
}

}  // namespace varnel
