#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command.hpp"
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

// The launcher's one way into its page: replies and events become scripts here, and the
// shell runs them on the main thread in the order they were made. Callable from any thread,
// so a reply made on a worker reaches the main thread in exactly one hop.
class PageChannel final : public platform::EventEmitter {
 public:
  explicit PageChannel(platform::PageScripts& scripts) : scripts_(scripts) {}

  void emit(const std::string& event, const nlohmann::json& payload) override;
  void settle(std::int64_t id, const CommandResult& result);

 private:
  platform::PageScripts& scripts_;
};

}  // namespace varnel
