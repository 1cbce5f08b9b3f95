#pragma once

#include "base/command.hpp"
#include "engine/engine_state.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"

namespace varnel {

struct EngineCommandServices {
  EngineState& engine;
  platform::Opener& opener;
  platform::FolderChooser& folders;
};

// The session and workspace commands, in table order: start_engine, engine_logout,
// engine_retry, change_workspace, open_folder, select_org, list_orgs. Each builds its engine
// message and answers with send_engine's result; change_workspace answers the chosen folder
// (null on cancel) and open_folder the opener's.
void register_engine_commands(CommandRegistry& registry, const EngineCommandServices& services);

inline constexpr const char* kFolderChooserTitle = "작업 폴더(VARNEL 루트) 선택";

}  // namespace varnel
