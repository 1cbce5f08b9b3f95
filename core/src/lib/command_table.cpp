/*
 * Ties the names the page can invoke to their argument lists, modes and bodies, each body built
 * around the shared services. The dispatcher matches names exactly, so changing a name here breaks
 * the page's calls to it. A slow body under Mode::Now would hold up the main thread.
 */
#include "lib/command_table.hpp"

#include "engine/engine_commands.hpp"
#include "signin/signin_commands.hpp"
#include "update/update_commands.hpp"

namespace varnel {

void register_launcher_commands(Dispatcher& d, LauncherServices& s) {
  // Task bodies hold the same `s` as the Now commands, so a worker thread and the main thread can
  // reach the services at once.
  d.add("google_login", Mode::Task, {}, google_login_command(s));
  d.add("apple_login", Mode::Task, {}, apple_login_command(s));
  d.add("email_login_request", Mode::Task,
        {text_arg("email"), optional_arg("locale"), optional_arg("password")},
        email_login_request_command(s));
  d.add("email_login_verify", Mode::Task,
        {text_arg("email"), text_arg("code"), optional_arg("pwClaim")},
        email_login_verify_command(s));
  d.add("password_login", Mode::Task, {text_arg("email"), text_arg("password")},
        password_login_command(s));
  d.add("open_signup", Mode::Now, {optional_arg("locale")}, open_signup_command(s));
  d.add("start_engine", Mode::Now, {text_arg("jwt"), optional_arg("email"), optional_arg("name")},
        start_engine_command(s));
  d.add("engine_logout", Mode::Now, {}, engine_logout_command(s));
  d.add("engine_retry", Mode::Now, {}, engine_retry_command(s));
  d.add("change_workspace", Mode::Task, {}, change_workspace_command(s));
  d.add("open_folder", Mode::Now, {text_arg("path")}, open_folder_command(s));
  d.add("select_org", Mode::Now,
        {text_arg("orgId"), optional_arg("orgName"), optional_arg("orgLocale")},
        select_org_command(s));
  d.add("list_orgs", Mode::Now, {}, list_orgs_command(s));
  d.add("check_update", Mode::Task, {}, check_update_command(s));
  d.add("install_update", Mode::Task, {}, install_update_command(s));
  // Captures `s` by reference, so the services must outlive the dispatcher; run() frees neither.
  d.add("app_version", Mode::Now, {}, [&s](const Args&) -> CommandResult {
    return nlohmann::json(s.version.to_string());
  });
}

}  // namespace varnel
