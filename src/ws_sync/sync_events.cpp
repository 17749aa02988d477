// Sync events: see sync_events.h.
#include "ws_sync/sync_events.h"

#include "app_state/shell_state.h"
#include "common/json_array.h"

namespace tavrenlok::ws_sync {

json::JsonText write_ws_status(std::string_view status) {
  return json::OrderedWriter().string("status", status).finish();
}

void set_ws_status(const AppHandle& app, std::string_view status) {
  if (app.registry) {
    if (auto hub = app.registry->try_get<WebSocketHub>()) {
      // connected maps to 2, connecting to 1 and any other text to 0, stored before any window
      // hears of it.
      const uint8_t byte = status == "connected" ? 2 : status == "connecting" ? 1 : 0;
      hub->status.exchange(byte);
    }
  }
  // Without a registry the byte is not stored, but windows still receive the event.
  if (app.platform.windows) app.platform.windows->emit("websocket-status", write_ws_status(status));
}

json::JsonText write_websocket_sync(const WebsocketSyncPayload& p) {
  json::OrderedWriter w;
  w.string("kind", p.kind);
  // Each optional field is written only when present, in this fixed order.
  if (p.events) w.raw("events", mutations::serialize_entity_events(*p.events));
  if (p.rejections) {
    w.raw("rejections", json::array_text(*p.rejections, [](const auto& r) {
            return sync::write_rejection(r);
          }));
  }
  if (p.reset_required) w.boolean("resetRequired", *p.reset_required);
  if (p.push_error) w.string("pushError", *p.push_error);
  return w.finish();
}

void emit_websocket_sync(const AppHandle& app, const WebsocketSyncPayload& payload) {
  if (app.platform.windows) app.platform.windows->emit("websocket-sync", write_websocket_sync(payload));
}

void emit_sync_result(const AppHandle& app, const sync::SyncRunResult& r) {
  // Nothing is emitted for a result with no events, rejections or reset; a push_error alone is not
  // sent.
  if (r.events.empty() && r.rejections.empty() && !r.reset_required) return;
  emit_websocket_sync(app, WebsocketSyncPayload{"result", r.events, r.rejections, r.reset_required,
                                                r.push_error});
}

}  // namespace tavrenlok::ws_sync
