#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace varnel {

class TaskPool;

// Now: runs on the calling (main) thread and answers before the next call is taken.
// Task: runs on the worker pool and answers when its body ends.
enum class Mode { Now, Task };

enum class ArgType { Text, OptionalText };

struct ArgSpec {
  std::string key;
  ArgType type;
};

// A required text argument.
inline ArgSpec text_arg(std::string key) { return {std::move(key), ArgType::Text}; }
// A text argument that may be absent or null.
inline ArgSpec optional_arg(std::string key) { return {std::move(key), ArgType::OptionalText}; }

// The arguments of one call after they passed the command's argument checks.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional(std::string_view key) const;
  // The optional argument as JSON: its text, or null when it is none.
  nlohmann::json optional_json(std::string_view key) const;

  void set(std::string key, std::optional<std::string> value);

 private:
  std::map<std::string, std::optional<std::string>, std::less<>> values_;
};

// What a command's body gives back: a JSON value (null for nothing) or its error text.
using CommandResult = Result<nlohmann::json>;
using CommandBody = std::function<CommandResult(const Args&)>;
// Settled exactly once per call.
using Reply = std::function<void(const CommandResult&)>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskPool& tasks) : tasks_(tasks) {}

  void add(std::string name, Mode mode, std::vector<ArgSpec> args, CommandBody body);

  // Finds the command by its exact name, checks the arguments and runs it in its mode.
  void dispatch(std::string_view name, const nlohmann::json& arguments, Reply reply) const;

  std::vector<std::string> names() const;
  const std::vector<ArgSpec>* arguments_of(std::string_view name) const;
  std::optional<Mode> mode_of(std::string_view name) const;

 private:
  struct Command {
    std::string name;
    Mode mode;
    std::vector<ArgSpec> args;
    CommandBody body;
  };
  const Command* find(std::string_view name) const;

  TaskPool& tasks_;
  std::vector<Command> commands_;
};

}  // namespace varnel
