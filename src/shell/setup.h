// The setup step: registers the shared state in its fixed order and opens
// the local databases in the data folder. The real program runs it inside
// the event loop; the headless host runs it on the in-memory platform.
// Thread-safety: runs once, on one thread, before any command.
#pragma once

#include <string>

#include "app_state/state_registry.h"
#include "common/result.h"
#include "platform/platform.h"

namespace tavrenlok::shell {

struct SetupOptions {
  // The application data folder (created 0700 when missing).
  std::string data_folder;
};

Status setup_app(StateRegistry& registry, platform::Platform platform,
                 const SetupOptions& options);

}  // namespace tavrenlok::shell
