// What exit requests and reopens of the event loop do. Together with the
// quit flag this makes the program live in the status bar: an ordinary quit
// hides the windows and the process keeps running; only "Quit Completely"
// (which sets the flag) or a restart ends it.
// Thread-safety: called on the main thread by the window shell.
#pragma once

#include "app_state/state_registry.h"
#include "platform/run_event.h"
#include "platform/window_shell.h"

namespace tavrenlok::shell {

// The exit code of a restart after an installed update.
inline constexpr int kRestartExitCode = 2147483647;

void handle_run_event(const StateRegistry& registry, platform::WindowShell& windows,
                      platform::RunEvent& event);

}  // namespace tavrenlok::shell
