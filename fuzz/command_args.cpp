// The page's calls as the dispatcher decodes them: the input is a command name, a line feed
// and the arguments as JSON text. The launcher's real command table is registered with every
// body replaced by a stub that checks it was handed exactly the arguments the page sent.
#include "app/launcher_core.hpp"
#include "check.hpp"

namespace {

using namespace varnel;
using nlohmann::json;

const json* sent = nullptr;  // the arguments of the call being dispatched

CommandBody stub_for(std::vector<ArgSpec> specs) {
  return [specs = std::move(specs)](const Args& args) {
    for (const auto& spec : specs) {
      const json given = sent->is_object() ? sent->value(spec.key, json()) : json();
      const json taken =
          spec.type == ArgType::Text ? json(args.text(spec.key)) : args.optional_json(spec.key);
      fuzz::require(taken == given, "a body gets the arguments the page sent");
    }
    return CommandResult(json(nullptr));
  };
}

// Takes the real table row by row, keeping its names and argument lists. Every row runs at
// once, so no worker thread outlives an input.
class StubbedTable final : public CommandRegistry {
 public:
  explicit StubbedTable(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  void add(std::string name, Mode, std::vector<ArgSpec> args, CommandBody) override {
    dispatcher_.add(std::move(name), Mode::Now, args, stub_for(args));
  }

 private:
  Dispatcher& dispatcher_;
};

class NoFolders final : public platform::FolderChooser {
 public:
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
};

const Dispatcher& launcher_table() {
  static TaskPool tasks;
  static Dispatcher dispatcher(tasks);
  static const bool registered = [] {
    static const std::string version = "1.3.7";
    static EngineState engine;
    static platform::Opener opener("true");
    static NoFolders folders;
    StubbedTable table(dispatcher);
    register_launcher_commands(table, {.settings = compiled_settings(),
                                       .version = version,
                                       .engine = engine,
                                       .opener = opener,
                                       .folders = folders,
                                       .engine_control = {},
                                       .update_environment = {}});
    return true;
  }();
  (void)registered;
  return dispatcher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const json arguments = json::parse(input.substr(split + 1), nullptr, false);
  if (arguments.is_discarded()) return 0;
  sent = &arguments;
  int replies = 0;
  launcher_table().dispatch(input.substr(0, split), arguments,
                            [&](const CommandResult&) { ++replies; });
  fuzz::require(replies == 1, "every call is answered exactly once");
  return 0;
}
