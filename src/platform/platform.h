// The set of platform services one run of the program uses. The real
// program fills it with the GTK implementations, tests and the headless host
// with the in-memory ones. Pointers are owned elsewhere and outlive the run.
#pragma once

#include "platform/clipboard.h"
#include "platform/deep_links.h"
#include "platform/global_shortcut.h"
#include "platform/opener.h"
#include "platform/secret_store.h"
#include "platform/status_icon.h"
#include "platform/updater.h"
#include "platform/window_shell.h"

namespace tavrenlok::platform {

struct Platform {
  WindowShell* windows = nullptr;
  Clipboard* clipboard = nullptr;
  SecretStore* secrets = nullptr;
  Opener* opener = nullptr;
  GlobalShortcut* shortcut = nullptr;
  StatusIcon* status_icon = nullptr;
  DeepLinks* deep_links = nullptr;
  Updater* updater = nullptr;
};

}  // namespace tavrenlok::platform
