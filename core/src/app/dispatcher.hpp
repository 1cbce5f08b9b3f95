#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command.hpp"

namespace varnel {

class TaskPool;

// Settled exactly once per call.
using Reply = std::function<void(const CommandResult&)>;

// Runs the page's calls by name: checks the arguments against the command's declaration and
// runs the body in its mode.
class Dispatcher final : public CommandRegistry {
 public:
  explicit Dispatcher(TaskPool& tasks) : tasks_(tasks) {}

  void add(std::string name, Mode mode, std::vector<ArgSpec> args, CommandBody body) override;

  // Finds the command by its exact name, checks the arguments and runs it in its mode.
  void dispatch(std::string_view name, const nlohmann::json& arguments, Reply reply) const;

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
