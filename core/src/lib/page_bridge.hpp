#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "lib/permissions.hpp"
#include "lib/platform_commands.hpp"
#include "platform/shell.hpp"

namespace varnel {

// The script the shell injects at document start of the launcher's page. It defines
// window.__VARNEL__ with invoke(cmd, args) and listen(event, handler).
extern const std::string_view kPageBridgeScript;

// The name of the web view's message channel the script posts calls to.
inline constexpr std::string_view kPageBridgeChannel = "varnel";

// Script text that settles the page's call `id` with a result or an error text.
std::string settle_script(std::int64_t id, const CommandResult& result);
// Script text that hands an event to every listener of `event` in the page.
std::string emit_script(std::string_view event, const nlohmann::json& payload);

// Routes the page's calls: platform commands ("facility|command") through the permission
// set to the shell, launcher commands to the dispatcher. Replies always reach the page on
// the main thread, whichever thread the command ended on.
class PageBridge {
 public:
  using Settle = std::function<void(std::int64_t id, const CommandResult& result)>;

  PageBridge(const Dispatcher& dispatcher, const PermissionSet& permissions,
             PlatformCommands& platform, platform::MainThread& main, Settle settle)
      : dispatcher_(dispatcher),
        permissions_(permissions),
        platform_(platform),
        main_(main),
        settle_(std::move(settle)) {}

  // One message of the page, as JSON text: {"id": <integer>, "cmd": <text>, "args": <object>}.
  // Messages without a usable id cannot be answered and are dropped. Call on the main thread.
  void receive(std::string_view message);

 private:
  const Dispatcher& dispatcher_;
  const PermissionSet& permissions_;
  PlatformCommands& platform_;
  platform::MainThread& main_;
  Settle settle_;
};

}  // namespace varnel
