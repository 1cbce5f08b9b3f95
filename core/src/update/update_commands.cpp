#include "update/update_commands.hpp"

#include <memory>

namespace varnel {

void register_update_commands(CommandRegistry& registry, UpdateCommandServices services) {
  auto shared = std::make_shared<const UpdateCommandServices>(std::move(services));
  const auto settings_of = [](const UpdateCommandServices& s) {
    return UpdateSettings{
        .manifest_url = s.settings.update_manifest_url,
        .public_key = s.settings.release_public_key,
        .current_version = s.current_version,
    };
  };
  registry.add("check_update", Mode::Task, {},
               [shared, settings_of](const Args&) { return check_update(settings_of(*shared)); });
  registry.add("install_update", Mode::Task, {}, [shared, settings_of](const Args&) {
    return install_update(settings_of(*shared), shared->engine, shared->environment);
  });
}

}  // namespace varnel
