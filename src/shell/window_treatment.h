// Hiding the program to the status bar and bringing the main window back.
// On Linux the "accessory" state is simply every window hidden (a hidden
// window has no task-bar entry), and the "regular" state is "main" shown.
// Thread-safety: any thread; the window shell posts to its main thread.
#pragma once

#include "platform/window_shell.h"

namespace tavrenlok::shell {

// Hides every window the shell holds.
void send_app_to_background(platform::WindowShell& windows);

// Unminimizes, shows and focuses "main"; nothing when there is no "main".
void bring_main_window_forward(platform::WindowShell& windows);

}  // namespace tavrenlok::shell
