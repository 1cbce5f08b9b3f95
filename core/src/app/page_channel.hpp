#pragma once

#include <cstdint>
#include <mutex>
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
//
// Each document the window loads is a new page generation. A reloaded page numbers its calls
// from 1 again, so a reply carries the generation its call was made in and is dropped once
// another document has taken the page's place.
class PageChannel final : public platform::EventEmitter {
 public:
  explicit PageChannel(platform::PageScripts& scripts) : scripts_(scripts) {}

  void emit(const std::string& event, const nlohmann::json& payload) override;

  // The generation of the document now in the window.
  std::uint64_t generation() const;
  // A new document is starting in the window; replies to the old one's calls are stale.
  void new_document();
  // Settles call `id` of the document of `generation`, unless that document has gone.
  void settle(std::uint64_t generation, std::int64_t id, const CommandResult& result);

 private:
  platform::PageScripts& scripts_;
  // Held while a reply is checked and handed on, so none is handed on after new_document().
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
};

}  // namespace varnel
