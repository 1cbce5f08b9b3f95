/*
 * Fills the command registry with handlers that turn page arguments into engine messages, open a
 * folder or let the user choose one. Most handlers build a JSON object with a "cmd" member, pass
 * it to send_engine and wrap the outcome with answer. The handlers run after registration has
 * returned, so what they capture must live as long as the registry can call them.
 */
#include "engine/engine_commands.hpp"

namespace varnel {
namespace {

// The closure keeps the bare cmd pointer, not a copy of the text, so pass a string literal or
// something that lives as long.
CommandBody send_fixed(EngineState& engine, const char* cmd) {
  return [&engine, cmd](const Args&) { return answer(send_engine(engine, {{"cmd", cmd}})); };
}

}  // namespace

void register_engine_commands(CommandRegistry& registry, const EngineCommandServices& services) {
  // Handlers capture the objects behind these references and not the services struct, which may
  // therefore be a temporary; the engine, opener and chooser may not.
  EngineState& engine = services.engine;
  platform::Opener& opener = services.opener;
  platform::FolderChooser& folders = services.folders;

  registry.add("start_engine", Mode::Now,
               {text_arg("jwt"), optional_arg("email"), optional_arg("name")},
               [&engine](const Args& args) {
                 // The email and name keys are put in the message whether or not the page gave
                 // them; optional_json supplies the value for each.
                 return answer(send_engine(engine, {{"cmd", "session"},
                                                    {"jwt", args.text("jwt")},
                                                    {"email", args.optional_json("email")},
                                                    {"name", args.optional_json("name")}}));
               });
  registry.add("engine_logout", Mode::Now, {}, send_fixed(engine, "logout"));
  registry.add("engine_retry", Mode::Now, {}, send_fixed(engine, "retry"));
  registry.add("change_workspace", Mode::Task, {},
               [&engine, &folders](const Args&) -> CommandResult {
                 auto chosen = folders.choose_folder(kFolderChooserTitle);
                 // A cancelled choice is a success with a null answer, and no setRoot goes out.
                 if (!chosen) return nlohmann::json(nullptr);
                 auto sent = send_engine(engine, {{"cmd", "setRoot"}, {"path", *chosen}});
                 // A failed send answers its error in place of the path, so the page gets a path
                 // only once send_engine has succeeded.
                 if (!sent) return fail(sent.error());
                 return nlohmann::json(*chosen);
               });
  registry.add("open_folder", Mode::Now, {text_arg("path")}, [&opener](const Args& args) {
    return answer(opener.open_and_wait(args.text("path")));
  });
  registry.add(
      "select_org", Mode::Now,
      {text_arg("orgId"), optional_arg("orgName"), optional_arg("orgLocale")},
      [&engine](const Args& args) {
        return answer(send_engine(engine, {{"cmd", "selectOrg"},
                                           {"orgId", args.text("orgId")},
                                           {"orgName", args.optional_json("orgName")},
                                           {"orgLocale", args.optional_json("orgLocale")}}));
      });
  registry.add("list_orgs", Mode::Now, {}, send_fixed(engine, "listOrgs"));
}

}  // namespace varnel
