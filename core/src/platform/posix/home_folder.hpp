#pragma once

#include <filesystem>
#include <optional>

namespace varnel::platform {

// This user's home folder: $HOME when it is an absolute path, else the password database's
// entry for the real user; nothing when neither names one.
std::optional<std::filesystem::path> home_folder();

}  // namespace varnel::platform
