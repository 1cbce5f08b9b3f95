#pragma once

#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace varnel::testing {

// A folder chooser whose user answers what the test set, and which keeps the title it was
// asked with.
class ScriptedFolders : public platform::FolderChooser {
 public:
  std::optional<std::string> answer;
  std::string asked_title;
  std::optional<std::string> choose_folder(const std::string& title) override {
    asked_title = title;
    return answer;
  }
};

}  // namespace varnel::testing
