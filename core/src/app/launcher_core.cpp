#include "app/launcher_core.hpp"

#include "engine/engine_commands.hpp"
#include "engine/spawn_engine.hpp"
#include "signin/signin_commands.hpp"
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
                                      .environment = std::move(services.update_environment)});
  registry.add("app_version", Mode::Now, {}, [version = services.version](const Args&) {
    return CommandResult(nlohmann::json(version));
  });
}

LauncherCore::LauncherCore(Options options)
    : options_(std::move(options)), opener_(platform::system_opener_program()) {
  register_launcher_commands(dispatcher_,
                             {.settings = options_.settings,
                              .version = options_.version,
                              .engine = engine_,
                              .opener = opener_,
                              .folders = *options_.folders,
                              .engine_control = {.stop = [this] { stop_engine(engine_); },
                                                 .start = [this] { start_engine(); }},
                              .update_environment = options_.update_environment});
}

void LauncherCore::start_engine() {
  spawn_engine(engine_, locate_engine(), options_.engine_targets);
}

}  // namespace varnel
