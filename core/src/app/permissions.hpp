#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varnel {

// The platform commands ("facility|command") that the window `main` may call. The launcher's
// own commands are not in it: they go to the dispatcher unchecked.
class PermissionSet {
 public:
  explicit PermissionSet(std::set<std::string, std::less<>> allowed)
      : allowed_(std::move(allowed)) {}

  bool allows(std::string_view command) const { return allowed_.contains(command); }
  // Fails with "Command {} not allowed by ACL" for a command outside the set.
  Status check(std::string_view command) const;

 private:
  std::set<std::string, std::less<>> allowed_;
};

// The permission set granted to the launcher's page: reads of the application and of its
// windows, setting its own title, events, paths, images, menus and tray. Starting processes
// from the page is deliberately not offered.
const PermissionSet& launcher_permissions();

// A platform command's name is "facility|command"; launcher commands have no bar.
bool is_platform_command(std::string_view name);

}  // namespace varnel
