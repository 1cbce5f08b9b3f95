#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

// What a command is: its name, how it runs, the arguments it reads and its body. Modules
// register their own commands through CommandRegistry; the launcher's dispatcher runs them.
namespace varnel {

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

// A status as a command's answer: null on success, else its error text.
inline CommandResult answer(const Status& status) {
  if (!status) return fail(status.error());
  return nlohmann::json(nullptr);
}

// Where a module puts its commands; the order of registration is the order of the table.
class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  virtual void add(std::string name, Mode mode, std::vector<ArgSpec> args, CommandBody body) = 0;
};

}  // namespace varnel
