// The permission table: see permissions.h.
#include "config/permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace tavrenlok::config {

namespace {

// Sorted, so that a lookup is a binary search.
constexpr auto kGranted = [] {
  // The array's size must equal the number of names listed. The facility counts noted below add up
  // to 8+4+5+22+8+1+12+4+4+34+1 = 103.
  std::array<std::string_view, 103> ops{
      // Application information (8 of 15).
      "shell:app.bundle_type", "shell:app.identifier", "shell:app.listen", "shell:app.name",
      "shell:app.shell_version", "shell:app.supports_multiple_windows", "shell:app.unlisten",
      "shell:app.version",
      // Events (4).
      "shell:event.emit", "shell:event.emit_to", "shell:event.listen", "shell:event.unlisten",
      // Images (5).
      "shell:image.from_bytes", "shell:image.from_path", "shell:image.from_rgba", "shell:image.rgba",
      "shell:image.size",
      // Menus (22).
      "shell:menu.append", "shell:menu.create_default", "shell:menu.get", "shell:menu.insert",
      "shell:menu.is_checked", "shell:menu.is_enabled", "shell:menu.items", "shell:menu.new",
      "shell:menu.popup", "shell:menu.prepend", "shell:menu.remove", "shell:menu.remove_at",
      "shell:menu.set_accelerator", "shell:menu.set_as_app_menu", "shell:menu.set_as_help_menu",
      "shell:menu.set_as_window_menu", "shell:menu.set_as_windows_menu", "shell:menu.set_checked",
      "shell:menu.set_enabled", "shell:menu.set_icon", "shell:menu.set_text", "shell:menu.text",
      // Paths (8).
      "shell:path.basename", "shell:path.dirname", "shell:path.extname", "shell:path.is_absolute",
      "shell:path.join", "shell:path.normalize", "shell:path.resolve", "shell:path.resolve_directory",
      // Resources (1).
      "shell:resources.close",
      // Status-bar icon (12).
      "shell:tray.get_by_id", "shell:tray.new", "shell:tray.remove_by_id", "shell:tray.set_icon",
      "shell:tray.set_icon_as_template", "shell:tray.set_icon_with_template", "shell:tray.set_icon_folder",
      "shell:tray.set_menu", "shell:tray.set_menu_on_left_click", "shell:tray.set_title",
      "shell:tray.set_tooltip", "shell:tray.set_visible",
      // Updater (4).
      "shell:updater.check", "shell:updater.download", "shell:updater.download_and_install",
      "shell:updater.install",
      // Web view (4 of 18).
      "shell:webview.all", "shell:webview.position", "shell:webview.size",
      "shell:webview.toggle_devtools",
      // Window (34 of 78): 27 queries, the maximize toggle, six changes.
      "shell:window.activity_name", "shell:window.all", "shell:window.available_monitors",
      "shell:window.current_monitor", "shell:window.cursor_position", "shell:window.hide",
      "shell:window.inner_position", "shell:window.inner_size", "shell:window.is_always_on_top",
      "shell:window.is_closable", "shell:window.is_decorated", "shell:window.is_enabled",
      "shell:window.is_focused", "shell:window.is_fullscreen", "shell:window.is_maximizable",
      "shell:window.is_maximized", "shell:window.is_minimizable", "shell:window.is_minimized",
      "shell:window.is_resizable", "shell:window.is_visible", "shell:window.monitor_from_point",
      "shell:window.outer_position", "shell:window.outer_size", "shell:window.primary_monitor",
      "shell:window.scale_factor", "shell:window.scene_identifier", "shell:window.set_focus",
      "shell:window.set_size", "shell:window.set_title", "shell:window.show",
      "shell:window.start_dragging", "shell:window.theme", "shell:window.title",
      "shell:window.toggle_maximize",
      // Process (1 of 2).
      "shell:process.restart",
  };
  // The names are written by facility, not in byte order; the tray and process entries break that
  // order. std::sort is constexpr since C++20, so the table is sorted at compile time for the
  // binary search in check_call.
  std::sort(ops.begin(), ops.end());
  return ops;
}();

// These are looked up with std::find by exact equality. Their order does not matter, but case and
// surrounding spaces do.
constexpr std::array<std::string_view, 5> kLabels{"composer-note", "composer-task", "launcher", "main",
                                                  "menubar"};

}  // namespace

// Only the prefix is checked: "shell:" alone counts as a shell operation, while
// "Shell:window.hide" does not.
bool is_shell_operation(std::string_view name) { return name.starts_with(kShellOperationPrefix); }

// Both spans view static arrays and stay valid for the whole program.
std::span<const std::string_view> granted_shell_operations() { return kGranted; }

std::span<const std::string_view> granted_window_labels() { return kLabels; }

// Own commands from own pages pass whatever window_label is. Example: ("shell:window.hide",
// "settings", true) passes the prefix test and is found in the table, but "settings" is not among
// the labels, so the refusal text comes back.
Status check_call(std::string_view name, std::string_view window_label, bool own_page) {
  const bool shell_op = is_shell_operation(name);
  // Own commands from own pages bypass the table; the table grants nothing
  // to a remote page, command or shell operation alike.
  if (!shell_op && own_page) return {};
  // && short-circuits, so a remote page is refused before either search runs. A shell operation
  // needs the page, the name and the label all to match.
  const bool granted = own_page && std::binary_search(kGranted.begin(), kGranted.end(), name) &&
                       std::find(kLabels.begin(), kLabels.end(), window_label) != kLabels.end();
  if (granted) return {};
  // There is one text for every refusal, whether the page, the name or the label failed.
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace tavrenlok::config
