// Menus, status-bar icon, launcher shortcut, window events, Escape and the
// quit guard: see desktop_events.h.
#include "shell/desktop_events.h"

#include <memory>
#include <string>

#include "app_state/shell_state.h"
#include "config/app_context.h"
#include "shell/window_treatment.h"

namespace tavrenlok::shell {

namespace {

using platform::ButtonState;
using platform::IconEvent;
using platform::IconEventKind;
using platform::MouseButton;
using platform::WindowEvent;

// Shared by the app menu and the tray menu so that both show the same quit shortcut.
constexpr std::string_view kQuitAccelerator = "CmdOrCtrl+Alt+Q";

}  // namespace

void quit_completely(const AppHandle& app) {
  // The flag is set before exit is requested so that application_should_terminate returns true
  // when it is consulted. Without a registered AppLifecycle, it would send the app to the
  // background instead.
  if (auto lifecycle = app.registry->try_get<AppLifecycle>()) lifecycle->quit.exchange(true);
  app.platform.windows->request_exit(0);
}

// Unknown ids are ignored.
void handle_app_menu_event(const AppHandle& app, std::string_view id) {
  if (id == "quit_completely") {
    quit_completely(app);
  } else if (id == "hide_to_menu") {
    send_app_to_background(*app.platform.windows);
  }
}

Status build_app_menu(const AppHandle& app) {
  // Without a status-icon platform, the menu is skipped and success is returned, not a failure.
  if (!app.platform.status_icon) return {};
  std::vector<platform::MenuItem> items{
      {"hide_to_menu", "Hide to Menu Bar", "CmdOrCtrl+Q"},
      {"quit_completely", "Quit Completely", std::string(kQuitAccelerator)},
  };
  return app.platform.status_icon->set_app_menu(
      std::string(config::kBrandTitle), std::move(items),
      [app](const std::string& id) { handle_app_menu_event(app, id); });
}

Status build_tray(const AppHandle& app, platform::TrayIcon image) {
  if (!app.platform.status_icon) return {};
  platform::TrayIcon icon = std::move(image);
  std::string product(config::kProductName);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : product) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  icon.id = product;
  icon.tooltip = std::string(config::kBrandTitle);
  icon.menu = {
      {"launcher", "Open Command Palette", std::string(kLauncherShortcutText)},
      {"dashboard", "Open " + std::string(config::kBrandTitle), ""},
      {"tracking", "Toggle Clipboard Tracking", ""},
      {"quit", "Quit Completely", std::string(kQuitAccelerator)},
  };
  // One record per build_tray call, shared with the icon-event callback, which stores the icon's
  // last known rect in it.
  auto record = std::make_shared<TrayRecord>();
  return app.platform.status_icon->show(
      std::move(icon), [app](const std::string& id) { handle_tray_menu_event(app, id); },
      [app, record](const IconEvent& e) { handle_tray_icon_event(app, *record, e); });
}

platform::PhysicalPosition tray_center_position(const platform::IconRect& icon,
                                                const platform::PhysicalSize& window) {
  // The window is centred horizontally on the icon and placed above it when there is room,
  // otherwise at the icon's y. Example: icon x=100, width 20, y=500 and a 300x400 window give
  // (-40, 100). With y=20, above is -380, so y stays 20. x is not clamped.
  const int x = icon.x + icon.width / 2 - window.width / 2;
  const int above = icon.y - window.height;
  return {x, above >= 0 ? above : icon.y};
}

void handle_tray_icon_event(const AppHandle& app, TrayRecord& record, const IconEvent& event) {
  // Every event except a double click updates the rect under the lock, including this click, so
  // the position below uses the current rect.
  if (event.kind != IconEventKind::DoubleClick) {
    std::lock_guard lk(record.mu);
    record.rect = event.rect;
  }
  // Only a left-button release of a single click toggles the panel.
  if (event.kind != IconEventKind::Click || event.button != MouseButton::Left ||
      event.state != ButtonState::Up)
    return;
  platform::WindowShell& windows = *app.platform.windows;
  if (!windows.has_window("menubar")) return;
  if (windows.is_visible("menubar")) {
    windows.hide("menubar");
    return;
  }
  // The launcher is hidden first so that only one panel is visible at a time.
  if (windows.has_window("launcher")) windows.hide("launcher");
  std::optional<platform::IconRect> rect;
  {
    std::lock_guard lk(record.mu);
    rect = record.rect;
  }
  auto size = windows.outer_size("menubar");
  // When either the rect or the size is unknown, the menubar is focused at its current position.
  if (rect && size) windows.set_position("menubar", tray_center_position(*rect, *size));
  focus_panel(windows, "menubar");
}

void handle_tray_menu_event(const AppHandle& app, std::string_view id) {
  platform::WindowShell& windows = *app.platform.windows;
  if (id == "dashboard") {
    bring_main_window_forward(windows);
  } else if (id == "launcher") {
    show_launcher(windows);
  } else if (id == "tracking") {
    // Without a registered ClipboardControl, the tracking item does nothing.
    if (auto control = app.registry->try_get<ClipboardControl>()) {
      // An atomic exclusive-or with true: flip the flag whatever else reads it.
      bool current = control->enabled->load();
      // On failure, compare_exchange_weak reloads `current`, so the loop retries with the fresh
      // value. It also absorbs spurious failures.
      while (!control->enabled->compare_exchange_weak(current, !current)) {
      }
    }
  } else if (id == "quit") {
    quit_completely(app);
  }
}

void show_launcher(platform::WindowShell& windows) {
  // The menubar is hidden even when there is no launcher to show.
  if (windows.has_window("menubar")) windows.hide("menubar");
  if (!windows.has_window("launcher")) return;
  // The size is reset on every show so that centring always uses the fixed launcher dimensions.
  windows.set_size("launcher", {kLauncherWidth, kLauncherHeight});
  windows.center("launcher");
  focus_panel(windows, "launcher");
}

void handle_launcher_shortcut(platform::WindowShell& windows, const Shortcut& launcher,
                              const Shortcut& pressed, platform::ShortcutState state) {
  // Only a press of exactly the registered shortcut acts. Releases and any other shortcut are
  // ignored.
  if (state != platform::ShortcutState::Pressed || !(pressed == launcher)) return;
  if (windows.has_window("launcher") && windows.is_visible("launcher")) {
    windows.hide("launcher");
    return;
  }
  show_launcher(windows);
}

Status register_launcher_shortcut(const AppHandle& app, const Shortcut& launcher) {
  if (!app.platform.shortcut) return {};
  platform::WindowShell* windows = app.platform.windows;
  return app.platform.shortcut->register_shortcut(
      kLauncherShortcutText,
      [windows, launcher](std::string_view accelerator, platform::ShortcutState state) {
        // An accelerator that fails to parse is ignored. The window shell is captured as a raw
        // pointer, so it must outlive the registration.
        auto pressed = parse_shortcut(accelerator);
        if (!pressed) return;
        handle_launcher_shortcut(*windows, launcher, *pressed, state);
      });
}

void window_event_handler(const AppHandle& app, std::string_view label, WindowEvent event) {
  platform::WindowShell& windows = *app.platform.windows;
  switch (event) {
    case WindowEvent::Unfocused:
      // Either panel hides when it loses focus; main is unaffected.
      if (label == "menubar" || label == "launcher") windows.hide(label);
      break;
    case WindowEvent::CloseRequested:
      // The shell has already refused the close: the window stays.
      if (label == "main")
        send_app_to_background(windows);
      else
        windows.hide(label);
      break;
    case WindowEvent::Focused:
      break;
  }
}

void install_window_event_handler(const AppHandle& app, std::string_view label) {
  app.platform.windows->set_window_event_handler(
      label, [app, label = std::string(label)](WindowEvent e) { window_event_handler(app, label, e); });
}

bool handle_escape_key(platform::WindowShell& windows, std::string_view key) {
  if (key != "Escape") return false;
  // Both panels are checked. The result, which the key filter returns, is true only when at least
  // one panel was hidden.
  bool hid = false;
  for (std::string_view label : {"launcher", "menubar"}) {
    if (windows.has_window(label) && windows.is_visible(label)) {
      windows.hide(label);
      hid = true;
    }
  }
  return hid;
}

void install_escape_monitor(const AppHandle& app) {
  platform::WindowShell* windows = app.platform.windows;
  windows->set_key_filter(
      [windows](std::string_view, std::string_view key) { return handle_escape_key(*windows, key); });
}

bool application_should_terminate() {
  // Without a global app handle, this returns false without touching any window.
  std::optional<AppHandle> app = app_handle();
  if (!app) return false;
  auto lifecycle = app->registry->try_get<AppLifecycle>();
  // Only after quit_completely has set the flag does this return true. Otherwise the app goes to
  // the background and false is returned.
  if (lifecycle && lifecycle->quit.load()) return true;
  send_app_to_background(*app->platform.windows);
  return false;
}

void install_terminate_guard(const AppHandle& app) {
  // The guard captures nothing and looks up the app handle through app_handle() at call time; it
  // does not use `app`.
  app.platform.windows->set_quit_guard([] { return application_should_terminate(); });
}

}  // namespace tavrenlok::shell
