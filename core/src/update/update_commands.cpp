#include "update/update_commands.hpp"

#include <memory>

namespace varnel {
namespace {

nlohmann::json status_of(ReleaseTrial* trial) {
  nlohmann::json answer = {{"notice", nullptr}, {"previous", nullptr}, {"takenBack", {}}};
  answer["takenBack"] = nlohmann::json::array();
  if (trial == nullptr || !trial->store()) return answer;
  trial->page_loaded();
  std::optional<ReturnNotice> notice;
  UpdateState state;
  (void)trial->store()->change([&](UpdateState& changed) {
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

}  // namespace

void register_update_commands(CommandRegistry& registry, UpdateCommandServices services) {
  auto shared = std::make_shared<const UpdateCommandServices>(std::move(services));
  const auto settings_of = [](const UpdateCommandServices& s) {
    return UpdateSettings{
        .manifest_url = s.settings.update_manifest_url,
        .public_key = s.settings.release_public_key,
        .current_version = s.current_version,
        .download_cap = s.settings.update_download_cap,
        .progress = s.progress,
        .state = s.trial ? s.trial->store() : std::nullopt,
    };
  };
  registry.add("check_update", Mode::Task, {},
               [shared, settings_of](const Args&) { return check_update(settings_of(*shared)); });
  registry.add("install_update", Mode::Task, {optional_arg("mode")},
               [shared, settings_of](const Args& args) {
                 UpdateSettings settings = settings_of(*shared);
                 settings.silent = args.optional("mode") == std::optional<std::string>("silent");
                 return install_update(settings, shared->engine, shared->environment);
               });
  registry.add("update_status", Mode::Now, {},
               [shared](const Args&) { return CommandResult(status_of(shared->trial.get())); });
  registry.add("go_back_update", Mode::Task, {}, [shared](const Args&) -> CommandResult {
    if (!shared->trial || !shared->trial->previous_version()) return fail(kNoPreviousVersion);
    if (shared->engine.stop) shared->engine.stop();
    auto gone = shared->trial->go_back();
    // Still here: nothing was exchanged, and this release keeps running with its engine.
    if (shared->engine.start) shared->engine.start();
    return answer(gone);
  });
}

}  // namespace varnel
