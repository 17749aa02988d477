// The setup step: gives the running program everything that lives for the
// whole process, in a fixed order: the shell's state values, the once-per-
// process installs, the application menu, both local databases, the
// session service, deep links, the websocket hub, the background threads,
// the launcher shortcut, the status-bar icon and the treatment of the five
// windows. The real program runs it inside the event loop once the windows
// exist; the headless host runs it on the in-memory platform.
// Thread-safety: runs once, on the main thread, before any command.
#pragma once

#include <string>

#include "app_state/state_registry.h"
#include "common/result.h"
#include "platform/platform.h"
#include "platform/status_icon.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

struct SetupOptions {
  // The application data folder. When empty it is the user's data folder
  // (XDG_DATA_HOME, else ~/.local/share) joined with `identifier`.
  std::string data_folder;
  // The configuration's identifier.
  std::string identifier;
  // The status-bar icon's picture (the default window icon); only the image
  // members are read.
  platform::TrayIcon tray_image;
};

// Runs the steps in order and answers what the commands work on (the
// dispatcher's table is built from it: build_command_table); the first
// failing step's error is the answer, after the values built but not yet
// registered have been closed.
Result<CommandContext> setup_app(StateRegistry& registry, platform::Platform platform,
                                 const SetupOptions& options);

}  // namespace tavrenlok::shell
