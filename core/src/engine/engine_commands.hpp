#pragma once

#include "lib/dispatcher.hpp"
#include "lib/launcher_services.hpp"

namespace varnel {

// Bodies of the session and workspace commands; each one builds its engine message and
// answers with send_engine's result (change_workspace and open_folder as documented there).
CommandBody start_engine_command(LauncherServices& services);
CommandBody engine_logout_command(LauncherServices& services);
CommandBody engine_retry_command(LauncherServices& services);
CommandBody list_orgs_command(LauncherServices& services);
CommandBody select_org_command(LauncherServices& services);
// Asks the user for a folder, then sends it to the engine as its new root. Null on cancel.
CommandBody change_workspace_command(LauncherServices& services);
// Opens the path with the desktop's opener and waits for it.
CommandBody open_folder_command(LauncherServices& services);

inline constexpr const char* kFolderChooserTitle = "작업 폴더(VARNEL 루트) 선택";

}  // namespace varnel
