#include "update/update_commands.hpp"

#include <atomic>
#include <chrono>

namespace varnel {
namespace {

struct UpdateCommandState {
  explicit UpdateCommandState(UpdateCommandServices s) : services(std::move(s)) {}
  UpdateCommandServices services;
  std::atomic<bool> cancel{false};
};

}  // namespace

void register_update_commands(CommandRegistry& registry, UpdateCommandServices services) {
  auto shared = std::make_shared<UpdateCommandState>(std::move(services));
  const auto settings_of = [](UpdateCommandState& state) {
    const UpdateCommandServices& s = state.services;
    auto network = s.network;
    return UpdateSettings{
        .manifest_url = s.settings.update_manifest_url,
        .public_key = s.settings.release_public_key,
        .current_version = s.current_version,
        .download_cap = s.settings.update_download_cap,
        .progress = s.progress,
        .stall = s.settings.update_stall_limit,
        .https_only = !s.settings.update_allow_http,
        .partial_folder = s.partial_folder,
        .proxy_for =
            network ? std::function<std::string(const std::string&)>(
                          [network](const std::string& url) { return network->proxy_for(url); })
                    : nullptr,
        .metered =
            network ? std::function<bool()>([network] { return network->metered(); }) : nullptr,
        .cancel = &state.cancel,
    };
  };
  registry.add("check_update", Mode::Task, {},
               [shared, settings_of](const Args&) { return check_update(settings_of(*shared)); });
  registry.add("install_update", Mode::Task, {optional_arg("trigger")},
               [shared, settings_of](const Args& args) {
                 const bool silent =
                     args.optional("trigger") == std::optional<std::string>("silent");
                 return install_update(settings_of(*shared), shared->services.engine,
                                       shared->services.environment, silent);
               });
  // Ends the running download at once; the bytes received wait in the cache for the next.
  registry.add("cancel_update", Mode::Now, {}, [shared, settings_of](const Args&) {
    cancel_update_download(settings_of(*shared));
    return CommandResult(nlohmann::json(nullptr));
  });
  registry.add("connection_metered", Mode::Now, {}, [shared](const Args&) {
    const auto& network = shared->services.network;
    return CommandResult(nlohmann::json(network != nullptr && network->metered()));
  });
}

}  // namespace varnel
