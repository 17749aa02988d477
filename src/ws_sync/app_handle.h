// The application handle: the shared state and the platform through which
// events reach every web view. The one definition for the program: the
// websocket sync is the lowest layer that needs it, and the shell uses the
// same type. Copied freely.
// Thread-safety: the registry and platform are thread-safe; both outlive
// every task (they live as long as the process).
#pragma once

#include "app_state/state_registry.h"
#include "platform/platform.h"

namespace tavrenlok::ws_sync {

struct AppHandle {
  const StateRegistry* registry = nullptr;
  platform::Platform platform;
};

}  // namespace tavrenlok::ws_sync
