// The native treatment of the windows: the floating panels ("launcher",
// "menubar" and the two composers), the main window's full-screen button,
// and hiding the program to the status bar or bringing it back. On Linux
// the "accessory" state is simply every window hidden (a hidden window has
// no task-bar entry), and the "regular" state is "main" shown.
// Thread-safety: any thread; the window shell posts to its main thread.
#pragma once

#include <string_view>

#include "platform/window_shell.h"

namespace tavrenlok::shell {

// Keeps the window above the others and gives it the panel treatment
// (repeating it is harmless).
void panelize_window(platform::WindowShell& windows, std::string_view label);

// Panelizes, shows and focuses a panel (its page gets the keyboard).
void focus_panel(platform::WindowShell& windows, std::string_view label);

// Lets the window go full screen.
void enable_fullscreen_button(platform::WindowShell& windows, std::string_view label);

// Hides every window the shell holds.
void send_app_to_background(platform::WindowShell& windows);

// Gives "main" its full-screen button, unminimizes, shows and focuses it;
// nothing when there is no "main".
void bring_main_window_forward(platform::WindowShell& windows);

}  // namespace tavrenlok::shell
