#include "update/update_commands.hpp"

#include "update/install_update.hpp"

namespace varnel {
namespace {

UpdateSettings settings_of(const LauncherServices& services) {
  return UpdateSettings{
      .manifest_url = services.settings.update_manifest_url,
      .public_key = services.settings.release_public_key,
      .current_version = services.version.to_string(),
  };
}

}  // namespace

CommandBody check_update_command(LauncherServices& services) {
  return [&services](const Args&) -> CommandResult { return check_update(settings_of(services)); };
}

CommandBody install_update_command(LauncherServices& services) {
  return [&services](const Args&) -> CommandResult {
    const EngineControl engine{
        .stop = [&services] { stop_engine(services.engine); },
        .start =
            [&services] {
              if (services.spawn_engine) services.spawn_engine();
            },
    };
    return install_update(settings_of(services), engine, launcher_apply_environment());
  };
}

}  // namespace varnel
