/*
 * Holds both halves of the bridge between the page and the launcher. The injected script turns
 * each call into a promise kept under a number and posts the call as JSON. The C++ side answers
 * with short scripts that settle the promise of that number or hand an event to the page's
 * listeners.
 */
#include "app/page_channel.hpp"

namespace varnel {

// Does nothing when the bridge is already defined or the message handler is absent. `settle`
// removes the pending entry before resolving it, so a second reply or an unknown id has no effect.
// `emit` walks a copy of the handlers, so one may unsubscribe during the event, and rethrows a
// handler's error from a timer so that the others still run.
const std::string_view kPageBridgeScript = R"js((() => {
  "use strict";
  if (window.__VARNEL__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.varnel) {
    return;
  }
  const channel = window.webkit.messageHandlers.varnel;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });

  const listen = (event, handler) => {
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const stop = () => {
      const forEvent = listeners.get(name);
      if (forEvent) forEvent.delete(id);
    };
    return Promise.resolve(stop);
  };

  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };

  const emit = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler(payload);
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  };

  const fixed = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  fixed("__VARNEL__", { invoke, listen });
  fixed("__VARNEL_NATIVE__", { settle, emit });
})();
)js";

namespace {

// Pure ASCII JSON is a valid script literal whatever characters the value holds.
std::string script_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string settle_script(std::int64_t id, const CommandResult& result) {
  const bool ok = result.ok();
  // An error becomes a JSON string, which the page's promise is rejected with.
  const nlohmann::json value = ok ? result.value() : nlohmann::json(result.error());
  // The `&&` makes the script harmless in a document without the bridge. Call 7 failing with "no"
  // ends in `settle(7,false,"no");`.
  return "window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.settle(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + script_literal(value) + ");";
}

// The event name is written as a literal too, so quotes in it cannot break the script.
std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.emit(" +
         script_literal(std::string(event)) + "," + script_literal(payload) + ");";
}

void PageChannel::emit(const std::string& event, const nlohmann::json& payload) {
  scripts_.run_script(emit_script(event, payload));
}

void PageChannel::settle(std::int64_t id, const CommandResult& result) {
  scripts_.run_script(settle_script(id, result));
}

}  // namespace varnel
