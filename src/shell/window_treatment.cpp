// Background and foreground of the program: see window_treatment.h.
#include "shell/window_treatment.h"

namespace tavrenlok::shell {

void send_app_to_background(platform::WindowShell& windows) {
  for (const std::string& label : windows.window_labels()) windows.hide(label);
}

void bring_main_window_forward(platform::WindowShell& windows) {
  if (!windows.has_window("main")) return;
  windows.unminimize("main");
  windows.show("main");
  windows.focus("main");
}

}  // namespace tavrenlok::shell
