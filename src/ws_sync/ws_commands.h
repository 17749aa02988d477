// The four websocket commands of the interface: ws_connect, ws_disconnect,
// ws_reset_retries and ws_status. They talk to the hub only through its
// command channel and the shared status byte, and never wait for the hub.
// Thread-safety: callable from any thread.
#pragma once

#include <string>

#include "app_state/shell_state.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::auth {
class AuthService;
}

namespace tavrenlok::ws_sync {

// Hands one command to the hub: "poisoned lock: another task failed
// inside", "WebSocket hub is not running" or "WebSocket hub channel closed"
// when it cannot.
Status ws_hub_send(WebSocketHub& hub, HubCommand command);

Result<json::JsonText> ws_connect(WebSocketHub& hub, auth::AuthService& auth,
                                  const std::string& client_id);
Result<json::JsonText> ws_disconnect(WebSocketHub& hub);
Result<json::JsonText> ws_reset_retries(WebSocketHub& hub);
json::JsonText ws_status(const WebSocketHub& hub);

}  // namespace tavrenlok::ws_sync
