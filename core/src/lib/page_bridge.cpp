/*
 * Carries calls from the page to the core and sends answers and events back as script text. The
 * page's invoke posts an id with the command; receive routes it, and the settle callback passes
 * that id back through settle_script to the waiting promise. Events go one way, through
 * emit_script.
 */
#include "lib/page_bridge.hpp"

#include <memory>

#include "lib/fill.hpp"

namespace varnel {

// Does nothing if the bridge is already installed or the channel is absent. Settling removes the
// pending entry first, so a second answer for the same id is ignored. emit walks a copy of the
// handlers, so one may stop listening meanwhile, and a handler's exception is rethrown from a
// timer so the rest still run.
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
  // The `true` escapes non-ASCII characters, and `replace` substitutes invalid UTF-8 where dump
  // would otherwise throw.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// An error text travels as a JSON string: id 7 failing with "no" ends in settle(7,false,"no"). The
// && guard makes the script harmless in a document without the bridge.
std::string settle_script(std::int64_t id, const CommandResult& result) {
  const bool ok = result.ok();
  const nlohmann::json value = ok ? result.value() : nlohmann::json(result.error());
  return "window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.settle(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + script_literal(value) + ");";
}

std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__VARNEL_NATIVE__&&window.__VARNEL_NATIVE__.emit(" +
         script_literal(std::string(event)) + "," + script_literal(payload) + ");";
}

void PageBridge::receive(std::string_view message) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and is
  // dropped below.
  const auto call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return;
  const auto id_field = call.find("id");
  if (id_field == call.end() || !id_field->is_number_integer()) return;
  const std::int64_t id = id_field->get<std::int64_t>();

  const auto cmd_field = call.find("cmd");
  if (cmd_field == call.end() || !cmd_field->is_string()) {
    // The id is known by now, so the call is rejected instead of leaving its promise pending.
    settle_(id, fail("Command  not found"));
    return;
  }
  const std::string name = cmd_field->get<std::string>();
  const nlohmann::json args = call.value("args", nlohmann::json::object());

  if (is_platform_command(name)) {
    // The permission check comes before the shell is touched; a refusal reaches the page as the
    // call's error.
    if (auto allowed = permissions_.check(name); !allowed) {
      settle_(id, fail(allowed.error()));
      return;
    }
    settle_(id, platform_.call(name, args));
    return;
  }

  // Task commands end on a worker thread; the page is only ever touched on the main thread.
  auto settle = settle_;
  // The reply captures copies and this reference, not the bridge itself, as it may run after
  // receive has returned.
  auto& main = main_;
  dispatcher_.dispatch(name, args, [id, settle, &main](const CommandResult& result) {
    // `result` is copied because the posted work may outlive the reference passed in.
    main.invoke([id, settle, result] { settle(id, result); });
  });
}

}  // namespace varnel
