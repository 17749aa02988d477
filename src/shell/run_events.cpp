// Exit and reopen rules: see run_events.h.
#include "shell/run_events.h"

#include "app_state/shell_state.h"
#include "shell/window_treatment.h"

namespace tavrenlok::shell {

namespace {

void on_exit_requested(const StateRegistry& registry, platform::WindowShell& windows,
                       platform::ExitRequested& exit) {
  // Before the setup step has registered the lifecycle nothing has asked to
  // quit completely, so the flag reads as clear.
  auto lifecycle = registry.try_get<AppLifecycle>();
  if (lifecycle && lifecycle->quit.load()) return;
  if (exit.code == kRestartExitCode) {
    send_app_to_background(windows);
    return;
  }
  if (exit.prevent_exit) exit.prevent_exit();
  send_app_to_background(windows);
}

}  // namespace

void handle_run_event(const StateRegistry& registry, platform::WindowShell& windows,
                      platform::RunEvent& event) {
  if (auto* exit = std::get_if<platform::ExitRequested>(&event)) {
    on_exit_requested(registry, windows, *exit);
  } else if (auto* reopen = std::get_if<platform::Reopen>(&event)) {
    if (!reopen->has_visible_windows) bring_main_window_forward(windows);
  }
}

}  // namespace tavrenlok::shell
