// The two events of sync: "websocket-status" (how the websocket stands) and
// "websocket-sync" (what arrived without a command of the interface), their
// payload writers and the helpers that emit them. Emission failures are
// swallowed: the sync code goes on as if the event had been delivered.
// Thread-safety: any task or thread may call these; each call emits one
// complete event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "sync/sync_run.h"
#include "ws_sync/app_handle.h"

namespace tavrenlok::ws_sync {

// {"status": text}; also the answer of ws_status.
json::JsonText write_ws_status(std::string_view status);

// Stores the hub's status byte (2 "connected", 1 "connecting", 0 anything
// else; skipped while no WebSocketHub is registered), then emits
// "websocket-status".
void set_ws_status(const AppHandle& app, std::string_view status);

struct WebsocketSyncPayload {
  std::string kind;  // "started", "result", "complete" or "error"
  std::optional<std::vector<mutations::EntityEvent>> events;
  std::optional<std::vector<json::Json>> rejections;
  std::optional<bool> reset_required;
  std::optional<std::string> push_error;
};

// Members kind, events, rejections, resetRequired, pushError in that order;
// absent ones left out.
json::JsonText write_websocket_sync(const WebsocketSyncPayload& payload);
void emit_websocket_sync(const AppHandle& app, const WebsocketSyncPayload& payload);

// Kind "result" when the run has events, rejections or a reset; else
// nothing.
void emit_sync_result(const AppHandle& app, const sync::SyncRunResult& result);

}  // namespace tavrenlok::ws_sync
