#include "app/launcher_core.hpp"

#include "app/app_texts.hpp"
#include "app/tray_menu.hpp"
#include "base/fill.hpp"
#include "engine/engine_commands.hpp"
#include "engine/spawn_engine.hpp"
#include "platform/process.hpp"
#include "signin/signin_commands.hpp"
#include "update/leftovers.hpp"
#include "update/update_commands.hpp"

namespace varnel {

void register_launcher_commands(CommandRegistry& registry, LauncherCommandServices services) {
  register_signin_commands(registry, services.settings, services.opener);
  register_engine_commands(
      registry,
      {.engine = services.engine, .opener = services.opener, .folders = services.folders});
  register_update_commands(registry, {.settings = services.settings,
                                      .current_version = services.version,
                                      .engine = std::move(services.engine_control),
                                      .environment = std::move(services.update_environment),
                                      .progress = std::move(services.update_progress)});
  registry.add("app_version", Mode::Now, {}, [version = services.version](const Args&) {
    return CommandResult(nlohmann::json(version));
  });
  // The page names its language whenever it changes; the tray follows.
  registry.add("set_tray_language", Mode::Now, {text_arg("locale")},
               [relabel = std::move(services.relabel_tray)](const Args& args) -> CommandResult {
                 const auto language = tray_language(args.text("locale"));
                 if (!language) {
                   return fail(fill(texts::kInvalidArgs,
                                    {"locale", "set_tray_language", texts::kUnknownLanguage}));
                 }
                 if (relabel) relabel(tray_spec(*language));
                 return nlohmann::json(nullptr);
               });
}

LaunchPaths resolve_launch_paths() {
  auto executable = platform::current_executable();
  auto engine = locate_engine(executable);
  return {.executable = std::move(executable), .engine = std::move(engine)};
}

LauncherCore::LauncherCore(Options options)
    : options_(std::move(options)), opener_(platform::system_opener_program()) {
  auto update_environment =
      launcher_apply_environment(options_.paths.executable, options_.settings.update_unpack_cap);
  if (options_.paths.executable) {
    remove_update_leftovers(options_.paths.executable.value(), update_environment.temp_folder);
  }
  // The page hears of the download as it advances.
  DownloadProgress progress = [events = options_.engine_targets.events](
                                  std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!events) return;
    events->emit("update-progress",
                 {{"received", received},
                  {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
  };
  register_launcher_commands(dispatcher_,
                             {.settings = options_.settings,
                              .version = options_.version,
                              .engine = engine_,
                              .opener = opener_,
                              .folders = *options_.folders,
                              .engine_control = {.stop = [this] { stop_engine(engine_); },
                                                 .start = [this] { start_engine(); }},
                              .update_environment = std::move(update_environment),
                              .update_progress = std::move(progress),
                              .relabel_tray = options_.relabel_tray});
}

void LauncherCore::start_engine() {
  spawn_engine(engine_, options_.paths.engine, options_.engine_targets);
}

}  // namespace varnel
