// Background and foreground of the program: see window_treatment.h.
#include "shell/window_treatment.h"

namespace tavrenlok::shell {

void panelize_window(platform::WindowShell& windows, std::string_view label) {
  windows.set_always_on_top(label, true);
  windows.make_panel(label);
}

// Panelizes before showing, so the window appears above the others and already treated as a panel;
// focus then gives its page the keyboard.
void focus_panel(platform::WindowShell& windows, std::string_view label) {
  panelize_window(windows, label);
  windows.show(label);
  windows.focus(label);
}

void enable_fullscreen_button(platform::WindowShell& windows, std::string_view label) {
  windows.enable_fullscreen(label);
}

// Hides every label the shell reports and closes nothing, so bring_main_window_forward can show
// "main" again later.
void send_app_to_background(platform::WindowShell& windows) {
  for (const std::string& label : windows.window_labels()) windows.hide(label);
}

void bring_main_window_forward(platform::WindowShell& windows) {
  // Without a "main" window nothing happens, not even the full-screen button.
  if (!windows.has_window("main")) return;
  enable_fullscreen_button(windows, "main");
  windows.unminimize("main");
  windows.show("main");
  windows.focus("main");
}

}  // namespace tavrenlok::shell
