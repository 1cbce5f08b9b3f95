/*
 * Decides by exact name whether a platform command may be called, and holds the one list of
 * commands granted to the launcher's page. A name that is not listed is refused with an error that
 * carries the name, so the list grants and never has to forbid.
 */
#include "app/permissions.hpp"

#include "base/fill.hpp"

namespace varnel {

// The whole name is compared, case included, with no wildcards: "window|title" being listed says
// nothing about "window|show", which fails as not allowed.
Status PermissionSet::check(std::string_view command) const {
  if (allows(command)) return ok_status();
  return fail(fill("Command {} not allowed by ACL", {command}));
}

// A bar at any position counts, so "|x" is a platform command too, while an empty name is not.
bool is_platform_command(std::string_view name) { return name.find('|') != std::string_view::npos; }

const PermissionSet& launcher_permissions() {
  // Built on the first call and shared by later ones. An entry here only passes the permission
  // check; PlatformCommands::call still needs a branch for the name. "menu|new", for example, is
  // permitted yet ends there as "not found", so offering a new command takes a change in both
  // places.
  static const PermissionSet permissions({
      // application
      "app|name",
      "app|version",
      "app|identifier",
      "app|shell_version",
      "app|bundle_type",
      "app|multiple_windows",
      "app|listen",
      "app|unlisten",
      // events
      "event|listen",
      "event|unlisten",
      "event|emit",
      "event|emit_to",
      // window: property reads, the maximise toggle and the page's own title
      "window|list",
      "window|title",
      "window|theme",
      "window|inner_size",
      "window|outer_size",
      "window|inner_position",
      "window|outer_position",
      "window|scale_factor",
      "window|current_monitor",
      "window|primary_monitor",
      "window|monitors",
      "window|cursor_position",
      "window|is_visible",
      "window|is_focused",
      "window|is_enabled",
      "window|is_decorated",
      "window|is_resizable",
      "window|is_maximizable",
      "window|is_minimizable",
      "window|is_closable",
      "window|is_maximized",
      "window|is_minimized",
      "window|is_fullscreen",
      "window|is_always_on_top",
      "window|toggle_maximize",
      "window|set_title",
      // web view
      "webview|list",
      "webview|position",
      "webview|size",
      "webview|toggle_devtools",
      // path
      "path|resolve_directory",
      "path|resolve",
      "path|normalize",
      "path|join",
      "path|dirname",
      "path|extname",
      "path|basename",
      "path|is_absolute",
      // image
      "image|from_bytes",
      "image|from_path",
      "image|rgba",
      "image|size",
      // resources
      "resources|close",
      // menu
      "menu|new",
      "menu|item_new",
      "menu|append",
      "menu|prepend",
      "menu|insert",
      "menu|remove",
      "menu|remove_at",
      "menu|items",
      "menu|get",
      "menu|popup",
      "menu|set_as_app_menu",
      "menu|set_as_window_menu",
      "menu|text",
      "menu|set_text",
      "menu|is_enabled",
      "menu|set_enabled",
      "menu|set_accelerator",
      "menu|is_checked",
      "menu|set_checked",
      "menu|set_icon",
      // tray
      "tray|new",
      "tray|get_by_id",
      "tray|remove_by_id",
      "tray|set_icon",
      "tray|set_menu",
      "tray|set_tooltip",
      "tray|set_title",
      "tray|set_visible",
      "tray|set_show_menu_on_left_click",
  });
  return permissions;
}

}  // namespace varnel
