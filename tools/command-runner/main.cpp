// varnel-command-runner: a development tool, never shipped. It runs the launcher's real
// command table (dispatcher, engine supervisor, sign-in, self-update) without a window, so
// commands can be tried and tested on a machine with no display.
//
//   varnel-command-runner [--manifest-url URL] [--public-key KEY]
//
// Reads one command per line from standard input: its name, then optionally a space and a
// JSON object of arguments (`select_org {"orgId":"org-en"}`). Each reply is printed as one
// JSON line, {"command":NAME,"result":VALUE} or {"command":NAME,"error":TEXT}, and engine
// events as {"event":NAME,"payload":VALUE}. The engine is started at start-up, as in the
// launcher. The version is the build's (or VARNEL_RUNNER_VERSION when compiled with it); when the
// environment names a file in VARNEL_RUNNER_REPORT, "<version> <pid>" is appended to it at
// start-up.
//
// The runner has no page: it counts as loaded at start-up, and at the end of its input the
// runner waits until the trial of an installed release is decided. For tests of that trial,
// VARNEL_RUNNER_BEHAVIOUR="<version>:<behaviour>" makes the runner of that version misbehave:
// "exit" ends it at once with status 3, "no-page" never loads its page, and "crash-committed"
// aborts at start-up once its release is committed. `--watch-update-trial` runs the trial's
// watcher, as the launcher does.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/launcher_core.hpp"
#include "base/semver.hpp"
#include "base/settings.hpp"
#include "platform/relaunch.hpp"
#include "update/apply_update.hpp"
#include "update/bundle_swap.hpp"
#include "update/release_trial.hpp"

namespace {

using nlohmann::json;

std::mutex output_mutex;

void print_line(const json& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

class PrintingShell : public varnel::platform::EventEmitter, public varnel::platform::AppExit {
 public:
  void emit(const std::string& event, const json& payload) override {
    print_line({{"event", event}, {"payload", payload}});
  }
  void exit(int status) override {
    std::cout.flush();
    ::_exit(status);
  }
};

class NoFolderChooser : public varnel::platform::FolderChooser {
 public:
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
};

void report_start(const std::string& version) {
  const char* report = std::getenv("VARNEL_RUNNER_REPORT");
  if (report == nullptr || *report == '\0') return;
  std::ofstream(report, std::ios::app) << version << ' ' << ::getpid() << '\n';
}

varnel::CommandResult run_command(const varnel::Dispatcher& dispatcher, const std::string& name,
                                  const json& arguments) {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<varnel::CommandResult> outcome;
  dispatcher.dispatch(name, arguments, [&](const varnel::CommandResult& result) {
    std::lock_guard lock(mutex);
    outcome = result;
    settled.notify_all();
  });
  std::unique_lock lock(mutex);
  settled.wait(lock, [&] { return outcome.has_value(); });
  return *outcome;
}

// The behaviour VARNEL_RUNNER_BEHAVIOUR asks of this version, or "".
std::string behaviour_of(const std::string& version) {
  const char* wanted = std::getenv("VARNEL_RUNNER_BEHAVIOUR");
  if (wanted == nullptr) return {};
  const std::string text = wanted;
  const auto colon = text.find(':');
  if (colon == std::string::npos || text.substr(0, colon) != version) return {};
  return text.substr(colon + 1);
}

bool committed(const std::string& version) {
  const auto store = varnel::UpdateStateStore::for_user();
  if (!store) return false;
  const auto state = store->load();
  return state.trial && state.trial->version == version && state.trial->committed;
}

int watch_update_trial() {
  const auto store = varnel::UpdateStateStore::for_user();
  if (!store) return 1;
  return varnel::watch_release_trial(*store, {.exchange = varnel::exchange_paths,
                                              .start_previous =
                                                  [](const std::filesystem::path& launcher) {
                                                    return varnel::platform::start_replacement(
                                                        nullptr, launcher.string(), {});
                                                  },
                                              .reached = varnel::kill_at_named_step});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == varnel::kWatchTrialArgument) {
    report_start("watcher");
    return watch_update_trial();
  }
  varnel::ignore_broken_pipe_signal();
  varnel::Settings settings = varnel::compiled_settings();
#if defined(VARNEL_RUNNER_VERSION)
  settings.version = VARNEL_RUNNER_VERSION;
#endif
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--manifest-url") {
      settings.update_manifest_url = argv[i + 1];
    } else if (flag == "--public-key") {
      settings.release_public_key = argv[i + 1];
    } else {
      std::cerr << "varnel-command-runner: unknown argument " << flag << "\n";
      return 2;
    }
  }
  const auto version = varnel::SemVer::parse(settings.version);
  if (!version) {
    std::cerr << "varnel-command-runner: not a version: " << settings.version << "\n";
    return 2;
  }
  report_start(version->to_string());
  const std::string behaviour = behaviour_of(version->to_string());
  if (behaviour == "exit") ::_exit(3);

  auto shell = std::make_shared<PrintingShell>();
  // The same assembly as the launcher's, with printing in place of the window. Engine readers
  // may outlive main's scope, so the core is never destroyed (the process ends with _exit).
  auto& core = *new varnel::LauncherCore({.settings = settings,
                                          .version = version->to_string(),
                                          .engine_targets = {shell, shell, {}},
                                          .folders = std::make_shared<NoFolderChooser>(),
                                          .paths = varnel::resolve_launch_paths()});
  // After the core has counted this start, as a crash in the launcher's start-up would be.
  if (behaviour == "crash-committed" && committed(version->to_string())) std::abort();
  core.start_engine();
  if (behaviour != "no-page") core.trial().page_loaded();
  const varnel::Dispatcher& dispatcher = core.dispatcher();

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    json arguments = json::object();
    if (space != std::string::npos) {
      arguments = json::parse(line.substr(space + 1), nullptr, false);
      if (arguments.is_discarded()) {
        print_line({{"command", name}, {"error", "arguments are not JSON"}});
        continue;
      }
    }
    const auto result = run_command(dispatcher, name, arguments);
    if (result) {
      print_line({{"command", name}, {"result", result.value()}});
    } else {
      print_line({{"command", name}, {"error", result.error()}});
    }
  }
  // Leave without unwinding: the engine's output reader is a detached thread. The engine sees
  // its input close when this process ends.
  core.trial().wait_decided();
  core.trial().ended_cleanly();
  std::cout.flush();
  ::_exit(0);
}
