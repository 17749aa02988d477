// The shell's own shared state values: the quit flag, the two pending
// slots the interface takes once, the clipboard-tracking flag and the
// websocket hub handle. Each is registered once by the setup step.
// Thread-safety: every member is atomic or behind its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/locks.h"

namespace tavrenlok {

struct AppLifecycle {
  // Set by "Quit Completely"; never cleared.
  std::atomic<bool> quit{false};
};

// One stored value that the interface takes once.
class PendingSlot {
 public:
  // Replaces a value nobody has taken yet.
  Status store(std::string value) {
    TAV_TRY_ASSIGN(auto g, value_.lock());
    *g = std::move(value);
    return {};
  }
  Result<std::optional<std::string>> take() {
    TAV_TRY_ASSIGN(auto g, value_.lock());
    std::optional<std::string> out = std::move(*g);
    g->reset();
    return out;
  }

 private:
  PoisonableMutex<std::optional<std::string>> value_;
};

// The library item id of a preview link, waiting for the main window.
struct PendingPreviewDeepLink : PendingSlot {};
// A route of the interface for the main window.
struct PendingAppRoute : PendingSlot {};

struct ClipboardControl {
  // Shared with the clipboard monitor thread, which holds a second reference.
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
};

enum class HubStatus : uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// What the websocket commands ask of the hub task.
struct HubCommand {
  enum class Kind { Connect, Disconnect, ResetRetries } kind = Kind::Disconnect;
  std::string client_id;
};

struct WebSocketHub {
  // The sending end of the hub's command channel; answers false once the hub
  // is gone.
  using Sender = std::function<bool(HubCommand)>;
  PoisonableMutex<std::optional<Sender>> sender;
  std::atomic<uint8_t> status{0};

  // Values other than 1 and 2 read as disconnected.
  HubStatus read_status() const {
    switch (status.load()) {
      case 1:
        return HubStatus::Connecting;
      case 2:
        return HubStatus::Connected;
      default:
        return HubStatus::Disconnected;
    }
  }
};

}  // namespace tavrenlok
