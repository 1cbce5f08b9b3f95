/*
 * Connects the page's update commands to the update module. Registration moves the services into
 * one shared object that the handlers keep alive, and each call that needs update settings builds
 * them anew from it. The one thing those settings share between calls is the cancel flag, through
 * which one command can end a download that another is running. The status and go-back commands
 * work on the release trial instead and answer without one.
 */
#include "update/update_commands.hpp"

#include <atomic>
#include <memory>

namespace varnel {
namespace {

nlohmann::json status_of(ReleaseTrial* trial) {
  nlohmann::json answer = {{"notice", nullptr}, {"previous", nullptr}, {"takenBack", {}}};
  // An empty brace pair becomes a JSON null, so the list is set explicitly: the page gets [] even
  // when the function returns early.
  answer["takenBack"] = nlohmann::json::array();
  if (trial == nullptr || !trial->store()) return answer;
  trial->page_loaded();
  std::optional<ReturnNotice> notice;
  UpdateState state;
  (void)trial->store()->change([&](UpdateState& changed) {
    // Copied before the notice is cleared, so the list of releases taken back is filled in on both
    // paths. Returning false leaves the file unwritten when there is no notice to hand over.
    state = changed;
    if (!changed.notice) return false;
    notice = changed.notice;
    changed.notice.reset();
    return true;
  });
  if (notice) {
    answer["notice"] = {{"from", notice->from}, {"to", notice->to}, {"byHand", notice->by_hand}};
  }
  if (auto previous = trial->previous_version()) answer["previous"] = *previous;
  answer["takenBack"] = state.taken_back;
  return answer;
}

// The services hold Settings by reference, so that object must outlive the registered handlers.
struct UpdateCommandState {
  explicit UpdateCommandState(UpdateCommandServices s) : services(std::move(s)) {}
  UpdateCommandServices services;
  // Settings carry a pointer to this flag, so it has to stay at one address; it is atomic because
  // a cancel arrives while a download is running.
  std::atomic<bool> cancel{false};
};

}  // namespace

void register_update_commands(CommandRegistry& registry, UpdateCommandServices services) {
  auto shared = std::make_shared<UpdateCommandState>(std::move(services));
  const auto settings_of = [](UpdateCommandState& state) {
    const UpdateCommandServices& s = state.services;
    // The proxy and metered callbacks below capture this copy and so share ownership of the
    // network object.
    auto network = s.network;
    return UpdateSettings{
        .manifest_url = s.settings.update_manifest_url,
        .public_key = s.settings.release_public_key,
        .current_version = s.current_version,
        .download_cap = s.settings.update_download_cap,
        .progress = s.progress,
        .state = s.trial ? s.trial->store() : std::nullopt,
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
  registry.add("install_update", Mode::Task, {optional_arg("mode")},
               [shared, settings_of](const Args& args) {
                 UpdateSettings settings = settings_of(*shared);
                 // Only the exact text "silent" counts; an absent mode or any other text is an
                 // ordinary installation.
                 settings.silent = args.optional("mode") == std::optional<std::string>("silent");
                 return install_update(settings, shared->services.engine,
                                       shared->services.environment);
               });
  // Ends the running download at once; the bytes received wait in the cache for the next.
  registry.add("cancel_update", Mode::Now, {}, [shared, settings_of](const Args&) {
    // The settings are new, but their cancel pointer is the one the running download was given.
    cancel_update_download(settings_of(*shared));
    return CommandResult(nlohmann::json(nullptr));
  });
  registry.add("connection_metered", Mode::Now, {}, [shared](const Args&) {
    const auto& network = shared->services.network;
    return CommandResult(nlohmann::json(network != nullptr && network->metered()));
  });
  registry.add("update_status", Mode::Now, {}, [shared](const Args&) {
    return CommandResult(status_of(shared->services.trial.get()));
  });
  registry.add("go_back_update", Mode::Task, {}, [shared](const Args&) -> CommandResult {
    const auto& s = shared->services;
    // Checked before the engine is stopped, so a refusal does not interrupt it.
    if (!s.trial || !s.trial->previous_version()) return fail(kNoPreviousVersion);
    if (s.engine.stop) s.engine.stop();
    auto gone = s.trial->go_back();
    // Still here: nothing was exchanged, and this release keeps running with its engine.
    if (s.engine.start) s.engine.start();
    return answer(gone);
  });
}

}  // namespace varnel
