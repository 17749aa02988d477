// The websocket commands: see ws_commands.h.
#include "ws_sync/ws_commands.h"

#include "auth/auth_service.h"
#include "common/text.h"
#include "ws_sync/sync_events.h"

namespace tavrenlok::ws_sync {

// The lock can fail, and that error is returned as it is; an empty sender means no hub was ever
// started, and a false return means the channel is closed.
Status ws_hub_send(WebSocketHub& hub, HubCommand command) {
  TAV_TRY_ASSIGN(auto sender, hub.sender.lock());
  if (!*sender) return fail("WebSocket hub is not running");
  if (!(**sender)(std::move(command))) return fail("WebSocket hub channel closed");
  return {};
}

Result<json::JsonText> ws_connect(WebSocketHub& hub, auth::AuthService& auth,
                                  const std::string& client_id) {
  // Trimmed before the check, so " \t " is rejected and "  c1 " is sent as "c1".
  const std::string id(text::trim_unicode_whitespace(client_id));
  if (id.empty()) return fail("clientId is required");
  // The stored session is restored first, so a token saved earlier is seen here.
  TAV_TRY_STATUS(auth.restore_session());
  TAV_TRY_ASSIGN(auto token, auth.current_session_token());
  if (!token) return fail(std::string(auth::kAuthRequired));
  const uint8_t status = hub.status.load();
  // 1 is connecting and 2 is connected: the call succeeds without sending anything, and the new id
  // is dropped.
  if (status == 1 || status == 2) return json::JsonText::null();
  // Set before sending, so a concurrent caller sees "connecting"; if the send fails, it is reset
  // to 0.
  hub.status.store(1);
  if (auto sent = ws_hub_send(hub, HubCommand{HubCommand::Kind::Connect, id}); !sent) {
    hub.status.store(0);
    return fail(sent.error());
  }
  return json::JsonText::null();
}

Result<json::JsonText> ws_disconnect(WebSocketHub& hub) {
  // Cleared before the send, so the byte reads 0 even when the hub cannot be reached.
  hub.status.store(0);
  TAV_TRY_STATUS(ws_hub_send(hub, HubCommand{HubCommand::Kind::Disconnect, {}}));
  return json::JsonText::null();
}

Result<json::JsonText> ws_reset_retries(WebSocketHub& hub) {
  TAV_TRY_STATUS(ws_hub_send(hub, HubCommand{HubCommand::Kind::ResetRetries, {}}));
  return json::JsonText::null();
}

json::JsonText ws_status(const WebSocketHub& hub) {
  switch (hub.read_status()) {
    case HubStatus::Connected:
      return write_ws_status("connected");
    case HubStatus::Connecting:
      return write_ws_status("connecting");
    // Every value other than 1 and 2 (for example 9) reads as disconnected.
    default:
      return write_ws_status("disconnected");
  }
}

}  // namespace tavrenlok::ws_sync
