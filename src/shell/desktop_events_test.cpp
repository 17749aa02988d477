// Menus, status-bar icon, launcher shortcut, window events, Escape and the
// quit guard on the in-memory platform.
#include "shell/desktop_events.h"

#include <gtest/gtest.h>

#include "app_state/shell_state.h"
#include "platform/memory/memory_platform.h"
#include "shell/run_events.h"
#include "shell/setup.h"
#include "support/host_process.h"

namespace tavrenlok::shell {
namespace {

using platform::ButtonState;
using platform::IconEvent;
using platform::IconEventKind;
using platform::IconRect;
using platform::MouseButton;
using platform::WindowEvent;
using platform::memory::MemoryPlatform;
using platform::memory::WindowState;

// The five window labels every fixture creates; shown() reports visible windows in this order, so
// expected vectors below must list labels in the same order.
const char* const kLabels[] = {"main", "launcher", "menubar", "composer-note", "composer-task"};

// Empties the quit guard's slot when a test that ran the setup step ends.
struct AppHandleReset {
  // setup_app stores an application handle in the quit guard's process-wide slot, and the handle
  // points at a registry local to the test, so the slot is emptied when the test's locals go out
  // of scope.
  ~AppHandleReset() { clear_app_handle(); }
};

// Gives each test a fresh in-memory platform holding the five windows, and a registry holding the
// lifecycle and clipboard-control values that the handlers look up.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() {
    for (const char* l : kLabels) plat.windows.add_window(l);
    // The fixture keeps the same shared pointers it registers, so a test can read the quit flag or
    // the tracking flag that a handler changed through the registry.
    registry.register_value(lifecycle);
    registry.register_value(control);
  }
  // The quit guard's slot must not outlive this test's registry.
  ~DesktopTest() override { clear_app_handle(); }
  // Each call builds a new handle, but every handle points at the same fixture registry and
  // platform, so effects of one call are visible through the next.
  AppHandle app() { return AppHandle{&registry, plat.view()}; }
  bool visible(const char* label) { return plat.windows.is_visible(label); }
  // Polls each label in kLabels order; an empty result means every window is hidden.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const char* l : kLabels)
      if (visible(l)) out.push_back(l);
    return out;
  }

  MemoryPlatform plat;
  StateRegistry registry;
  std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
  std::shared_ptr<ClipboardControl> control = std::make_shared<ClipboardControl>();
};

// Each case sets the two panels' visibility and a key, then checks the return value. The key match
// is exact and case-sensitive ("escape" and "a" are not consumed). A key that is not consumed, or
// Escape with both panels already hidden, must leave the window call log empty. "main" stays
// visible in every case.
TEST_F(DesktopTest, EscapeHidesTheVisiblePanelsAndOnlyThenConsumesTheKey) {
  struct Case {
    bool launcher, menubar;
    const char* key;
    bool consumed;
  };
  const Case cases[] = {
      {true, true, "Escape", true},   {false, true, "Escape", true},  {true, false, "Escape", true},
      {false, false, "Escape", false}, {true, true, "a", false},      {true, true, "escape", false},
  };
  for (const Case& c : cases) {
    // Names the failing case, e.g. "Escape 10" for launcher shown and menubar hidden.
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.launcher) + std::to_string(c.menubar));
    plat.windows.show("main");
    c.launcher ? plat.windows.show("launcher") : plat.windows.hide("launcher");
    c.menubar ? plat.windows.show("menubar") : plat.windows.hide("menubar");
    // Drops the show/hide calls made while preparing the case, so only calls made by
    // handle_escape_key are left for the checks below.
    plat.windows.clear_calls();
    EXPECT_EQ(handle_escape_key(plat.windows, c.key), c.consumed);
    if (c.consumed) {
      EXPECT_FALSE(visible("launcher"));
      EXPECT_FALSE(visible("menubar"));
    } else {
      EXPECT_TRUE(plat.windows.calls().empty());
    }
    EXPECT_TRUE(visible("main"));
  }
  // Launcher first, then the menu-bar panel.
  plat.windows.show("launcher");
  plat.windows.show("menubar");
  plat.windows.clear_calls();
  handle_escape_key(plat.windows, "Escape");
  // With both panels visible, the log must hold exactly the two hides in this order.
  EXPECT_EQ(plat.windows.calls(), (std::vector<std::string>{"hide launcher", "hide menubar"}));
}

// Walks the guard through its three states. With the slot empty, the request is refused and
// nothing is hidden. Once a handle is stored but no quit was chosen, the request is refused and
// all five windows are hidden. After the quit flag is set, the request is allowed and "main" is
// left visible.
TEST_F(DesktopTest, TheQuitGuardRefusesUntilQuitCompletelyWasChosen) {
  // Before the setup step filled the slot: refused, nothing hidden.
  ASSERT_FALSE(app_handle());
  plat.windows.show("main");
  EXPECT_FALSE(application_should_terminate());
  EXPECT_TRUE(visible("main"));
  ASSERT_TRUE(store_app_handle(app()));
  for (const char* l : kLabels) plat.windows.show(l);
  EXPECT_FALSE(application_should_terminate());
  EXPECT_TRUE(shown().empty());
  lifecycle->quit.store(true);
  plat.windows.show("main");
  EXPECT_TRUE(application_should_terminate());
  EXPECT_TRUE(visible("main"));
}

// Each pass builds its own platform, registry and lifecycle, so the quit flag and exit request of
// the first pass cannot satisfy the checks of the second. All windows start visible.
TEST_F(DesktopTest, QuitCompletelyFromEitherMenuEndsTheLoopWithStatusZero) {
  for (bool from_tray : {false, true}) {
    SCOPED_TRACE(from_tray);
    MemoryPlatform p;
    for (const char* l : kLabels) p.windows.add_window(l, WindowState{.visible = true});
    StateRegistry r;
    auto life = std::make_shared<AppLifecycle>();
    r.register_value(life);
    r.register_value(std::make_shared<ClipboardControl>());
    AppHandle a{&r, p.view()};
    ASSERT_TRUE(build_app_menu(a));
    ASSERT_TRUE(build_tray(a, {}));
    // One pass goes through the tray item "quit" and the other through the app-menu item
    // "quit_completely". Both must set the flag and record exactly one exit request with status 0.
    ASSERT_TRUE(from_tray ? p.status_icon.choose("quit") : p.status_icon.choose_in_app_menu("quit_completely"));
    EXPECT_TRUE(life->quit.load());
    EXPECT_EQ(p.windows.exit_requests(), std::vector<int>{0});
    // The exit request that follows goes through.
    bool refused = false;
    // Feeds the matching exit request back to the run-event handler; the callback marks a refusal,
    // and the handler must not call it because the quit flag is already set.
    platform::RunEvent event = platform::ExitRequested{0, [&] { refused = true; }};
    handle_run_event(r, p.windows, event);
    EXPECT_FALSE(refused);
  }
}

// Checks the ids, titles and accelerators of both menus, and that the 1×1 RGBA picture reaches the
// icon unchanged. Items without an accelerator end in "|". The tray's launcher item is written
// "CmdOrControl+Period", while the quit items use the "CmdOrCtrl" spelling.
TEST_F(DesktopTest, MenusHaveTheirItemsInOrder) {
  ASSERT_TRUE(build_app_menu(app()));
  platform::TrayIcon picture;
  picture.image_width = 1;
  picture.image_height = 1;
  picture.image_rgba = {1, 2, 3, 255};
  ASSERT_TRUE(build_tray(app(), picture));
  EXPECT_EQ(plat.status_icon.app_menu_title(), "Tavrenlok");
  auto app_menu = plat.status_icon.app_menu();
  ASSERT_EQ(app_menu.size(), 2u);
  EXPECT_EQ(app_menu[0].id + "|" + app_menu[0].title + "|" + app_menu[0].accelerator,
            "hide_to_menu|Hide to Menu Bar|CmdOrCtrl+Q");
  EXPECT_EQ(app_menu[1].id + "|" + app_menu[1].title + "|" + app_menu[1].accelerator,
            "quit_completely|Quit Completely|CmdOrCtrl+Alt+Q");
  auto icon = plat.status_icon.icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->id, "tavrenlok");
  EXPECT_EQ(icon->tooltip, "Tavrenlok");
  EXPECT_EQ(icon->image_rgba, picture.image_rgba);
  std::vector<std::string> items;
  for (const auto& i : icon->menu) items.push_back(i.id + "|" + i.title + "|" + i.accelerator);
  EXPECT_EQ(items, (std::vector<std::string>{"launcher|Open Command Palette|CmdOrControl+Period",
                                             "dashboard|Open Tavrenlok|", "tracking|Toggle Clipboard Tracking|",
                                             "quit|Quit Completely|CmdOrCtrl+Alt+Q"}));
  // A refusing shell fails the build with its text.
  plat.status_icon.refuse_next("no tray");
  auto failed = build_tray(app(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no tray");
}

// "Hide to Menu Bar" hides all five windows and requests no exit. "Open Tavrenlok" then shows only
// "main", focused and with fullscreen enabled.
TEST_F(DesktopTest, HideToMenuBarAndTheTrayItemsActOnTheWindows) {
  ASSERT_TRUE(build_app_menu(app()));
  ASSERT_TRUE(build_tray(app(), {}));
  for (const char* l : kLabels) plat.windows.show(l);
  ASSERT_TRUE(plat.status_icon.choose_in_app_menu("hide_to_menu"));
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(plat.windows.exit_requests().empty());

  ASSERT_TRUE(plat.status_icon.choose("dashboard"));
  EXPECT_EQ(shown(), std::vector<std::string>{"main"});
  EXPECT_TRUE(plat.windows.window("main")->focused);
  EXPECT_TRUE(plat.windows.window("main")->fullscreen_enabled);

  // "Open Command Palette" shows the launcher, and again leaves it shown.
  plat.windows.show("menubar");
  // Choosing the launcher item twice leaves the launcher visible each time, so this item is not a
  // toggle. The centre counter reaches i + 1, so show_launcher centres the window on every call,
  // and the menu-bar panel is hidden on each pass.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(plat.status_icon.choose("launcher"));
    EXPECT_TRUE(visible("launcher"));
    EXPECT_FALSE(visible("menubar"));
    EXPECT_EQ(plat.windows.window("launcher")->size.width, 880);
    EXPECT_EQ(plat.windows.window("launcher")->size.height, 540);
    EXPECT_EQ(plat.windows.window("launcher")->centered, i + 1);
  }

  // Tracking flips and flips back; nothing else happens.
  plat.windows.clear_calls();
  ASSERT_TRUE(plat.status_icon.choose("tracking"));
  EXPECT_FALSE(control->enabled->load());
  ASSERT_TRUE(plat.status_icon.choose("tracking"));
  EXPECT_TRUE(control->enabled->load());
  EXPECT_TRUE(plat.windows.calls().empty());
  EXPECT_TRUE(plat.windows.events().empty());
}

// x is icon.x + icon.width/2 − window.width/2, e.g. 1000 + 12 − 210 = 802. y is icon.y −
// window.height when that is at least zero, else icon.y: 1000 − 560 = 440 is kept, 559 − 560 = −1
// falls back to 559, and 560 − 560 = 0 is kept. Truncation gives 25/2 = 12 and 421/2 = 210, so x
// is −198; for the last case it is −100 + 1 − 2 = −101.
TEST(TrayPosition, CentresUnderOrAboveTheIcon) {
  struct Case {
    IconRect icon;
    platform::PhysicalSize window;
    platform::PhysicalPosition expected;
  };
  const Case cases[] = {
      // Room above: the panel sits on top of the icon (bottom panels).
      {{1000, 1000, 24, 24}, {420, 560}, {802, 440}},
      // No room above: under the icon's top edge.
      {{1000, 0, 24, 24}, {420, 560}, {802, 0}},
      {{1000, 559, 24, 24}, {420, 560}, {802, 559}},
      {{1000, 560, 24, 24}, {420, 560}, {802, 0}},
      // Halves truncated toward zero.
      {{0, 0, 25, 25}, {421, 100}, {12 - 210, 0}},
      {{-100, 0, 3, 3}, {5, 5}, {-99 - 2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_center_position(c.icon, c.window), c.expected)
        << c.icon.x << "," << c.icon.y << " " << c.window.width << "x" << c.window.height;
  }
}

// The panel size 420×560 and the icon at (1000, 0) place the panel at (802, 0). None of the seven
// events in the loop may show "menubar" or hide "launcher": right or middle releases, a left
// press, a double click, and enter, move or leave.
TEST_F(DesktopTest, OnlyTheReleaseOfALeftClickTogglesTheMenuBarPanel) {
  ASSERT_TRUE(build_tray(app(), {}));
  plat.windows.set_outer_size("menubar", platform::PhysicalSize{420, 560});
  const IconRect icon{1000, 0, 24, 24};
  // Builds an icon event that always carries the fixed icon rectangle unless a test overwrites it.
  auto event = [&](IconEventKind kind, MouseButton button, ButtonState state) {
    IconEvent e;
    e.kind = kind;
    e.rect = icon;
    e.button = button;
    e.state = state;
    return e;
  };
  plat.windows.show("launcher");
  for (IconEvent e : {event(IconEventKind::Click, MouseButton::Right, ButtonState::Up),
                      event(IconEventKind::Click, MouseButton::Middle, ButtonState::Up),
                      event(IconEventKind::Click, MouseButton::Left, ButtonState::Down),
                      event(IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up),
                      event(IconEventKind::Enter, MouseButton::Left, ButtonState::Up),
                      event(IconEventKind::Move, MouseButton::Left, ButtonState::Up),
                      event(IconEventKind::Leave, MouseButton::Left, ButtonState::Up)}) {
    plat.status_icon.send(e);
    EXPECT_FALSE(visible("menubar"));
    EXPECT_TRUE(visible("launcher"));
  }
  // The first left click places the panel with the rectangle it carries.
  plat.status_icon.send(event(IconEventKind::Click, MouseButton::Left, ButtonState::Up));
  EXPECT_TRUE(visible("menubar"));
  EXPECT_TRUE(plat.windows.window("menubar")->focused);
  EXPECT_GE(plat.windows.window("menubar")->panelized, 1);
  EXPECT_FALSE(visible("launcher"));
  EXPECT_EQ(plat.windows.window("menubar")->position, (platform::PhysicalPosition{802, 0}));
  // The next one hides it.
  plat.status_icon.send(event(IconEventKind::Click, MouseButton::Left, ButtonState::Up));
  EXPECT_FALSE(visible("menubar"));

  // A double click does not move the record: the panel goes under the last
  // icon place seen before it.
  IconEvent moved = event(IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up);
  // The double click carries a far-away rectangle; the following click carries the original
  // rectangle again, and the expected place is still the one computed from (1000, 0).
  moved.rect = IconRect{0, 900, 24, 24};
  plat.status_icon.send(moved);
  plat.status_icon.send(event(IconEventKind::Click, MouseButton::Left, ButtonState::Up));
  EXPECT_EQ(plat.windows.window("menubar")->position, (platform::PhysicalPosition{802, 0}));

  // Without a size to place by, the panel still opens.
  plat.windows.hide("menubar");
  // With no outer size known, placement is skipped: the panel opens but keeps the position it
  // already had, (7, 7).
  plat.windows.set_outer_size("menubar", std::nullopt);
  plat.windows.set_position("menubar", {7, 7});
  plat.status_icon.send(event(IconEventKind::Click, MouseButton::Left, ButtonState::Up));
  EXPECT_TRUE(visible("menubar"));
  EXPECT_EQ(plat.windows.window("menubar")->position, (platform::PhysicalPosition{7, 7}));
}

// Releases and presses of another shortcut are ignored. Each press of the launcher's own keys
// toggles the launcher: the first shows and focuses it and hides "menubar", and the next hides it.
TEST_F(DesktopTest, TheShortcutTogglesTheLauncherOnPressesOfItsOwnKeysOnly) {
  Shortcut launcher = parse_shortcut(kLauncherShortcutText).value();
  Shortcut other = parse_shortcut("CmdOrControl+Comma").value();
  ASSERT_TRUE(register_launcher_shortcut(app(), launcher));
  plat.windows.show("menubar");
  ASSERT_TRUE(plat.shortcut.fire(kLauncherShortcutText, platform::ShortcutState::Released));
  EXPECT_FALSE(visible("launcher"));
  ASSERT_TRUE(plat.shortcut.fire(kLauncherShortcutText, platform::ShortcutState::Pressed));
  EXPECT_TRUE(visible("launcher"));
  EXPECT_TRUE(plat.windows.window("launcher")->focused);
  EXPECT_FALSE(visible("menubar"));
  // Called directly, because the memory platform only delivers shortcuts that were registered; a
  // different pressed shortcut must leave the launcher as it is.
  handle_launcher_shortcut(plat.windows, launcher, other, platform::ShortcutState::Pressed);
  EXPECT_TRUE(visible("launcher"));
  ASSERT_TRUE(plat.shortcut.fire(kLauncherShortcutText, platform::ShortcutState::Pressed));
  EXPECT_FALSE(visible("launcher"));

  // A refused registration returns the platform's error text unchanged.
  plat.shortcut.refuse_next("held by another program");
  auto refused = register_launcher_shortcut(app(), launcher);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "held by another program");
}

// Handlers are installed on all five windows. Focus loss hides only "launcher" and "menubar".
// Closing a composer hides just that window. Closing "main" hides every window, including a
// launcher shown again just before.
TEST_F(DesktopTest, CloseRequestsHideAndFocusLossHidesOnlyThePanels) {
  for (const char* l : kLabels) install_window_event_handler(app(), l);
  for (const char* l : kLabels) plat.windows.show(l);
  for (const char* l : kLabels) plat.windows.fire_window_event(l, WindowEvent::Unfocused);
  EXPECT_EQ(shown(), (std::vector<std::string>{"main", "composer-note", "composer-task"}));

  plat.windows.fire_window_event("composer-note", WindowEvent::CloseRequested);
  EXPECT_EQ(shown(), (std::vector<std::string>{"main", "composer-task"}));
  plat.windows.show("launcher");
  plat.windows.fire_window_event("main", WindowEvent::CloseRequested);
  EXPECT_TRUE(shown().empty());
  // No window is gone and the process lives on.
  EXPECT_EQ(plat.windows.window_labels().size(), 5u);
  EXPECT_TRUE(plat.windows.exit_requests().empty());
}

// Runs the full setup step on a temporary data directory. It checks that setup builds both menus
// and the icon, leaves "main" with fullscreen and no panel conversion, and makes each other window
// a panel exactly once and always on top.
TEST(SetupDesktop, TheSetupStepBuildsMenusTrayShortcutAndTreatsTheWindows) {
  AppHandleReset reset;
  testing::TempDir dir;
  MemoryPlatform plat;
  for (const char* l : kLabels) plat.windows.add_window(l);
  plat.windows.show("main");
  StateRegistry registry;
  ASSERT_TRUE(setup_app(registry, plat.view(), SetupOptions{dir.path() + "/data", "x", {}}));
  EXPECT_EQ(plat.status_icon.app_menu().size(), 2u);
  ASSERT_TRUE(plat.status_icon.icon());
  EXPECT_TRUE(plat.windows.window("main")->fullscreen_enabled);
  EXPECT_EQ(plat.windows.window("main")->panelized, 0);
  for (const char* l : {"launcher", "menubar", "composer-note", "composer-task"}) {
    EXPECT_EQ(plat.windows.window(l)->panelized, 1) << l;
    EXPECT_TRUE(plat.windows.window(l)->always_on_top) << l;
  }
  // The shortcut shows the launcher; Escape hides it; closing main hides
  // everything.
  ASSERT_TRUE(plat.shortcut.fire(kLauncherShortcutText, platform::ShortcutState::Pressed));
  EXPECT_TRUE(plat.windows.is_visible("launcher"));
  // press_key reports whether the Escape monitor consumed the key. On "main" it is not consumed,
  // because both panels are already hidden by then.
  EXPECT_TRUE(plat.windows.press_key("launcher", "Escape"));
  EXPECT_FALSE(plat.windows.is_visible("launcher"));
  EXPECT_FALSE(plat.windows.press_key("main", "Escape"));
  plat.windows.fire_window_event("main", WindowEvent::CloseRequested);
  EXPECT_FALSE(plat.windows.is_visible("main"));
  // A desktop quit request is refused until "Quit Completely".
  EXPECT_FALSE(plat.windows.ask_to_quit());
  ASSERT_TRUE(plat.status_icon.choose("quit"));
  EXPECT_TRUE(plat.windows.ask_to_quit());
}

// Setup must succeed when the composer windows do not exist, and still turn the two panels into
// panels.
TEST(SetupDesktop, WithoutTheComposersOnlyTheOtherWindowsAreTreated) {
  AppHandleReset reset;
  testing::TempDir dir;
  MemoryPlatform plat;
  for (const char* l : {"main", "launcher", "menubar"}) plat.windows.add_window(l);
  StateRegistry registry;
  ASSERT_TRUE(setup_app(registry, plat.view(), SetupOptions{dir.path() + "/data", "x", {}}));
  EXPECT_EQ(plat.windows.window("launcher")->panelized, 1);
  EXPECT_EQ(plat.windows.window("menubar")->panelized, 1);
}

}  // namespace
}  // namespace tavrenlok::shell
