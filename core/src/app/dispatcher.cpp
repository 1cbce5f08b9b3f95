/*
 * Looks up a page call by name, checks its arguments against the specs registered with the
 * command, and runs the body either at once or as a posted task. Commands must be added before
 * they can be found. An unknown name or a bad argument is answered through the same reply callback
 * as a result, before the body is reached.
 */
#include "app/dispatcher.hpp"

#include "base/fill.hpp"
#include "base/task_pool.hpp"

namespace varnel {
namespace {

std::string json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a floating-point number";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fill("invalid args `{}` for command `{}`: {}", {key, command, reason});
}

// Reads the arguments in the order of the command's table row; the first bad one ends the call.
Result<Args> read_args(std::string_view command, const std::vector<ArgSpec>& specs,
                       const nlohmann::json& arguments) {
  Args args;
  for (const auto& spec : specs) {
    const nlohmann::json* value = nullptr;
    // When the arguments are not an object, each key counts as absent, so a command without
    // required text still runs.
    if (arguments.is_object()) {
      auto found = arguments.find(spec.key);
      if (found != arguments.end()) value = &*found;
    }
    // Null stands for absence only in optional text. For required text it goes on to the string
    // check and fails there as "invalid type: null, expected a string".
    const bool absent =
        value == nullptr || (spec.type == ArgType::OptionalText && value->is_null());
    if (absent) {
      if (spec.type == ArgType::Text) {
        return fail(invalid_args(spec.key, command,
                                 fill("command {} missing required key {}", {command, spec.key})));
      }
      // The key is recorded even without a value, so the body finds an entry for each spec.
      args.set(spec.key, std::nullopt);
      continue;
    }
    if (!value->is_string()) {
      return fail(invalid_args(spec.key, command,
                               "invalid type: " + json_type_name(*value) + ", expected a string"));
    }
    args.set(spec.key, value->get<std::string>());
  }
  return args;
}

}  // namespace

void Dispatcher::add(std::string name, Mode mode, std::vector<ArgSpec> args, CommandBody body) {
  commands_.push_back({std::move(name), mode, std::move(args), std::move(body)});
}

const Dispatcher::Command* Dispatcher::find(std::string_view name) const {
  for (const auto& command : commands_) {
    // The first match wins, so a later command added under the same name is not reached.
    if (command.name == name) return &command;
  }
  return nullptr;
}

void Dispatcher::dispatch(std::string_view name, const nlohmann::json& arguments,
                          Reply reply) const {
  const Command* command = find(name);
  if (command == nullptr) {
    reply(fail(fill("Command {} not found", {name})));
    return;
  }
  auto args = read_args(command->name, command->args, arguments);
  if (!args) {
    reply(fail(args.error()));
    return;
  }
  if (command->mode == Mode::Now) {
    // Runs on the caller's thread, so the reply has been called by the time dispatch returns.
    reply(command->body(args.value()));
    return;
  }
  // The task owns a copy of the body and takes over the arguments and reply, because it may run
  // after this call's locals are gone.
  tasks_.post([body = command->body, args = std::move(args).value(), reply = std::move(reply)] {
    reply(body(args));
  });
}

}  // namespace varnel
