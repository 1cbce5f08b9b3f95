#include "engine/engine_commands.hpp"

namespace varnel {
namespace {

CommandResult as_command_result(const Status& status) {
  if (!status) return fail(status.error());
  return nlohmann::json(nullptr);
}

CommandBody send_fixed(LauncherServices& services, const char* cmd) {
  return [&services, cmd](const Args&) -> CommandResult {
    return as_command_result(send_engine(services.engine, {{"cmd", cmd}}));
  };
}

}  // namespace

CommandBody start_engine_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    return as_command_result(send_engine(services.engine, {{"cmd", "session"},
                                                           {"jwt", args.text("jwt")},
                                                           {"email", args.optional_json("email")},
                                                           {"name", args.optional_json("name")}}));
  };
}

CommandBody engine_logout_command(LauncherServices& services) { return send_fixed(services, "logout"); }
CommandBody engine_retry_command(LauncherServices& services) { return send_fixed(services, "retry"); }
CommandBody list_orgs_command(LauncherServices& services) { return send_fixed(services, "listOrgs"); }

CommandBody select_org_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    return as_command_result(send_engine(services.engine,
                                         {{"cmd", "selectOrg"},
                                          {"orgId", args.text("orgId")},
                                          {"orgName", args.optional_json("orgName")},
                                          {"orgLocale", args.optional_json("orgLocale")}}));
  };
}

CommandBody change_workspace_command(LauncherServices& services) {
  return [&services](const Args&) -> CommandResult {
    auto chosen = services.folders.choose_folder(kFolderChooserTitle);
    if (!chosen) return nlohmann::json(nullptr);
    auto sent = send_engine(services.engine, {{"cmd", "setRoot"}, {"path", *chosen}});
    if (!sent) return fail(sent.error());
    return nlohmann::json(*chosen);
  };
}

CommandBody open_folder_command(LauncherServices& services) {
  return [&services](const Args& args) -> CommandResult {
    return as_command_result(services.opener.open_and_wait(args.text("path")));
  };
}

}  // namespace varnel
