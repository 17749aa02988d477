// What the user reaches outside the web interface: the application menu,
// the status-bar icon and its menu, the launcher shortcut, the Escape key
// over the floating panels, the windows' own events (focus loss, close
// requests) and the quit guard. Together they keep the program living in
// the status bar: closing "main" or "Hide to Menu Bar" hides every window,
// and only "Quit Completely" (either menu) ends the process, with status 0.
// Thread-safety: the handlers run on the UI thread; the quit flag and the
// clipboard-tracking flag are atomics, the tray record has its own mutex.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/global_shortcut.h"
#include "platform/status_icon.h"
#include "platform/window_shell.h"
#include "shell/app_handle.h"
#include "shell/launcher_shortcut.h"

namespace tavrenlok::shell {

inline constexpr double kLauncherWidth = 880;
inline constexpr double kLauncherHeight = 540;

// The status-bar icon's last known place (physical pixels).
struct TrayRecord {
  std::mutex mu;
  std::optional<platform::IconRect> rect;
};

// Sets the quit flag and asks the event loop to end with status 0, which
// the run-event handler then lets through.
void quit_completely(const AppHandle& app);

// "quit_completely" or "hide_to_menu"; other ids do nothing.
void handle_app_menu_event(const AppHandle& app, std::string_view id);
// The application menu: "Tavrenlok" with "Hide to Menu Bar" (CmdOrCtrl+Q)
// and "Quit Completely" (CmdOrCtrl+Alt+Q).
Status build_app_menu(const AppHandle& app);

// The status-bar icon with its four-item menu. `image` is the icon's
// picture (the default window icon), empty for none.
Status build_tray(const AppHandle& app, platform::TrayIcon image);
// Records the icon's place (not for a double click); the release of a left
// click toggles the menu-bar panel, placed under the icon.
void handle_tray_icon_event(const AppHandle& app, TrayRecord& record, const platform::IconEvent& event);
// "dashboard", "launcher", "tracking" or "quit"; other ids do nothing.
void handle_tray_menu_event(const AppHandle& app, std::string_view id);

// Where the menu-bar panel goes for an icon: centred under it, or above it
// when there is room (halves truncated toward zero).
platform::PhysicalPosition tray_center_position(const platform::IconRect& icon,
                                                const platform::PhysicalSize& window);

// Hides "menubar"; sizes, centres and focuses "launcher".
void show_launcher(platform::WindowShell& windows);
// Toggles "launcher" on a press of the launcher shortcut.
void handle_launcher_shortcut(platform::WindowShell& windows, const Shortcut& launcher,
                              const Shortcut& pressed, platform::ShortcutState state);
// Registers the launcher shortcut with the global-shortcut facility.
Status register_launcher_shortcut(const AppHandle& app, const Shortcut& launcher);

// Focus loss hides "launcher" and "menubar"; a close request hides the
// window ("main": every window); no window is destroyed.
void window_event_handler(const AppHandle& app, std::string_view label, platform::WindowEvent event);
void install_window_event_handler(const AppHandle& app, std::string_view label);

// Escape hides the visible ones of "launcher" and "menubar" (in that
// order); answers whether it hid one (the key press then goes no further).
bool handle_escape_key(platform::WindowShell& windows, std::string_view key);
void install_escape_monitor(const AppHandle& app);

// A quit request of the desktop: allowed once "Quit Completely" was chosen;
// otherwise every window is hidden and the request refused. Refused without
// hiding anything while the application-handle slot is still empty.
bool application_should_terminate();
void install_terminate_guard(const AppHandle& app);

}  // namespace tavrenlok::shell
