/*
 * Drives handle_run_event against an in-memory window platform. A parameter table crosses the quit
 * flag with exit codes and checks whether prevent_exit was called and whether the visible windows
 * were hidden. Separate tests cover a registry without a lifecycle, the restart constant, and
 * reopen with and without visible windows and a main window.
 */
#include "shell/run_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_state/shell_state.h"
#include "platform/memory/memory_platform.h"

namespace tavrenlok::shell {
namespace {

using platform::memory::MemoryPlatform;
using platform::memory::WindowState;

const char* const kWindowLabels[] = {"main", "launcher", "menubar", "composer-note", "composer-task"};

// refused records whether the exit's prevent_exit callback ran. windows_hidden says whether the
// windows that started visible must end hidden.
struct ExitCase {
  bool quit_flag;
  std::optional<int> code;
  bool refused;
  bool windows_hidden;
};

class ExitRuleTest : public ::testing::TestWithParam<ExitCase> {};

// An exit request with every window but two visible: whether it is refused
// and whether the windows were sent to the background.
TEST_P(ExitRuleTest, DecidesByTheQuitFlagFirstAndThenTheCode) {
  const ExitCase& c = GetParam();
  MemoryPlatform plat;
  for (const char* l : kWindowLabels) plat.windows.add_window(l, WindowState{.visible = true});
  // One window starts hidden, so the test also checks that handling an exit never shows a hidden
  // window.
  plat.windows.hide("menubar");
  StateRegistry registry;
  auto lifecycle = std::make_shared<AppLifecycle>();
  lifecycle->quit.store(c.quit_flag);
  registry.register_value(lifecycle);

  bool refused = false;
  // The callback only records the refusal, which lets the test see whether the exit was prevented.
  platform::RunEvent event = platform::ExitRequested{c.code, [&] { refused = true; }};
  handle_run_event(registry, plat.windows, event);

  EXPECT_EQ(refused, c.refused);
  for (const char* l : kWindowLabels) {
    SCOPED_TRACE(l);
    // Expected visibility: a window that started visible stays visible only when the case leaves
    // the windows alone, and menubar stays hidden in every case.
    bool was_visible = std::string(l) != "menubar";
    EXPECT_EQ(plat.windows.is_visible(l), was_visible && !c.windows_hidden);
  }
}

// With the flag set, nothing is touched. With it clear, only the exact restart code passes, hiding
// the windows. kRestartExitCode - 1 shows that a neighbouring code is refused like any other.
INSTANTIATE_TEST_SUITE_P(
    QuitFlagTimesExitCode, ExitRuleTest,
    ::testing::Values(
        // Quit Completely was chosen: every exit goes through untouched.
        ExitCase{true, std::nullopt, false, false}, ExitCase{true, 0, false, false},
        ExitCase{true, 1, false, false}, ExitCase{true, -1, false, false},
        ExitCase{true, kRestartExitCode, false, false},
        // A restart hides the windows and goes through.
        ExitCase{false, kRestartExitCode, false, true},
        // Anything else is refused and hides the windows: the program stays
        // in the status bar.
        ExitCase{false, std::nullopt, true, true}, ExitCase{false, 0, true, true},
        ExitCase{false, 1, true, true}, ExitCase{false, -1, true, true},
        ExitCase{false, kRestartExitCode - 1, true, true}),
    [](const ::testing::TestParamInfo<ExitCase>& info) {
      const ExitCase& c = info.param;
      // Test names may hold only letters, digits and underscores, so -1 is spelled "CodeMinus1"
      // and a missing code "NoCode".
      std::string code = !c.code ? "NoCode"
                         : *c.code < 0 ? "CodeMinus" + std::to_string(-*c.code)
                                       : "Code" + std::to_string(*c.code);
      return std::string(c.quit_flag ? "QuitFlagSet" : "QuitFlagClear") + "_" + code;
    });

TEST(ExitRuleTest, RestartCodeIsTheLargestSignedThirtyTwoBitInteger) {
  EXPECT_EQ(kRestartExitCode, 2147483647);
}

// An empty registry has no AppLifecycle, so try_get finds none and the quit flag counts as clear:
// exit code 0 is refused and main is hidden.
TEST(ExitRuleTest, BeforeTheLifecycleIsRegisteredTheFlagReadsClear) {
  MemoryPlatform plat;
  plat.windows.add_window("main", WindowState{.visible = true});
  StateRegistry registry;
  bool refused = false;
  platform::RunEvent event = platform::ExitRequested{0, [&] { refused = true; }};
  handle_run_event(registry, plat.windows, event);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(plat.windows.is_visible("main"));
}

// Every window starts minimized and not visible. Reopen{true} must leave main alone; Reopen{false}
// must make main visible, focused and no longer minimized while every other window stays hidden.
TEST(ReopenRuleTest, BringsMainForwardOnlyWhenNoWindowIsVisible) {
  MemoryPlatform plat;
  for (const char* l : kWindowLabels) plat.windows.add_window(l, WindowState{.minimized = true});
  StateRegistry registry;

  platform::RunEvent while_visible = platform::Reopen{true};
  handle_run_event(registry, plat.windows, while_visible);
  EXPECT_FALSE(plat.windows.is_visible("main"));
  EXPECT_TRUE(plat.windows.window("main")->minimized);

  platform::RunEvent all_hidden = platform::Reopen{false};
  handle_run_event(registry, plat.windows, all_hidden);
  auto main = plat.windows.window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(main->minimized);
  for (const char* l : {"launcher", "menubar", "composer-note", "composer-task"})
    EXPECT_FALSE(plat.windows.is_visible(l)) << l;
}

// Only a launcher window exists, and a reopen with nothing visible must not show it in place of
// main.
TEST(ReopenRuleTest, WithoutAMainWindowNothingHappens) {
  MemoryPlatform plat;
  plat.windows.add_window("launcher");
  StateRegistry registry;
  platform::RunEvent reopen = platform::Reopen{false};
  handle_run_event(registry, plat.windows, reopen);
  EXPECT_FALSE(plat.windows.is_visible("launcher"));
}

}  // namespace
}  // namespace tavrenlok::shell
