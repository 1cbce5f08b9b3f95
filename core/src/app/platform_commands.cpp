/*
 * Answers the page's platform commands by comparing the name against one branch after another and
 * returning JSON or an error. Answers come from the compiled settings, the window's configuration,
 * live window queries or constants, while setting the title and emitting events act through the
 * window control and the emitter. Commands with nothing to report return JSON null, which is a
 * success and distinct from a failure.
 */
#include "app/platform_commands.hpp"

#include "base/fill.hpp"

namespace varnel {
namespace {

nlohmann::json size_json(platform::LogicalSize size) {
  // The nested braces become a JSON object, since each inner pair starts with a string.
  return {{"width", size.width}, {"height", size.height}};
}

nlohmann::json position_json(platform::LogicalPosition position) {
  return {{"x", position.x}, {"y", position.y}};
}

// Reads a required string argument. Arguments that are not an object are reported like a missing
// key, and a number or null under the key fails as "expected a string"; nothing is converted. An
// empty string is accepted.
Result<std::string> text_field(std::string_view command, const nlohmann::json& args,
                               const char* key) {
  if (!args.is_object() || !args.contains(key)) {
    return fail(fill("invalid args `{}` for command `{}`: command {} missing required key {}",
                     {key, command, command, key}));
  }
  const auto& value = args.at(key);
  if (!value.is_string()) {
    return fail(fill("invalid args `{}` for command `{}`: expected a string", {key, command}));
  }
  return value.get<std::string>();
}

}  // namespace

CommandResult PlatformCommands::call(std::string_view name, const nlohmann::json& args) {
  if (name == "app|name") return nlohmann::json(settings_.product_name);
  if (name == "app|version") return nlohmann::json(settings_.version);
  if (name == "app|identifier") return nlohmann::json(settings_.bundle_identifier);
  if (name == "app|multiple_windows") return nlohmann::json(false);

  // Listening happens inside the page; the native side only sends.
  if (name == "event|listen" || name == "event|unlisten") return nlohmann::json(nullptr);
  if (name == "event|emit" || name == "event|emit_to") {
    auto event = text_field(name, args, "event");
    if (!event) return fail(event.error());
    // The event name was checked first, so a missing one fails even when the target is another
    // window. A target other than this window's label is no error: nothing is emitted and the page
    // gets null.
    if (name == "event|emit_to") {
      auto target = text_field(name, args, "target");
      if (!target) return fail(target.error());
      if (target.value() != config_.label) return nlohmann::json(nullptr);
    }
    // json::value throws on anything but an object; text_field has already ruled that out, so it
    // must stay ahead of this line. A missing payload is sent as null.
    events_.emit(event.value(), args.value("payload", nlohmann::json(nullptr)));
    return nlohmann::json(nullptr);
  }

  if (name == "window|set_title") {
    auto title = text_field(name, args, "title");
    if (!title) return fail(title.error());
    control_.set_title(title.value());
    return nlohmann::json(nullptr);
  }
  // json::array keeps the single label a one-element list rather than a bare string.
  if (name == "window|list") return nlohmann::json::array({std::string(config_.label)});
  if (name == "window|title") return nlohmann::json(query_.title());
  if (name == "window|inner_size") return size_json(query_.inner_size());
  if (name == "window|outer_size") return size_json(query_.outer_size());
  if (name == "window|inner_position" || name == "window|outer_position") {
    return position_json(query_.position());
  }
  if (name == "window|scale_factor") return nlohmann::json(query_.scale_factor());
  if (name == "window|is_visible") return nlohmann::json(query_.is_visible());
  if (name == "window|is_focused") return nlohmann::json(query_.is_focused());
  if (name == "window|is_minimized") return nlohmann::json(query_.is_minimized());
  if (name == "window|is_maximized") return nlohmann::json(query_.is_maximized());
  if (name == "window|is_enabled") return nlohmann::json(true);
  if (name == "window|is_decorated") return nlohmann::json(config_.decorated);
  if (name == "window|is_resizable") return nlohmann::json(config_.resizable);
  if (name == "window|is_maximizable") return nlohmann::json(config_.maximizable);
  if (name == "window|is_minimizable") return nlohmann::json(config_.minimizable);
  if (name == "window|is_closable") return nlohmann::json(config_.closable);
  if (name == "window|is_fullscreen" || name == "window|is_always_on_top") {
    return nlohmann::json(false);
  }
  // Reached by names that match no branch, including ones the permission set allows.
  return fail(fill("Command {} not found", {name}));
}

}  // namespace varnel
