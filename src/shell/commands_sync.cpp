// The sync commands: sync_mutations, refresh_read_snapshot and the four
// websocket commands.
#include "app_state/shell_state.h"
#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "shell/command_groups.h"
#include "sync/snapshot_download.h"
#include "sync/sync_run.h"
#include "ws_sync/ws_commands.h"

namespace tavrenlok::shell {

using auth::AuthService;
using cloud_data::CanonicalDatabase;

void add_sync_commands(CommandTable& t) {
  t.add_task("sync_mutations", [](Call& c) -> boost::asio::awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto auth, c.state<AuthService>("auth"));
    TAV_CO_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("database"));
    TAV_CO_TRY_ASSIGN(auto request, c.opt_record<sync::SyncMutationsRequest>("request"));
    std::optional<std::string> mode;
    if (request) mode = request->mode;
    co_return co_await sync::run_sync_command(*auth, *db, mode);
  });
  t.add_task("refresh_read_snapshot", [](Call& c) -> boost::asio::awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto auth, c.state<AuthService>("auth"));
    TAV_CO_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("database"));
    co_return co_await sync::refresh_read_snapshot(*auth, *db, c.app().windows);
  });
  t.add_sync("ws_connect", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto hub, c.state<WebSocketHub>("hub"));
    TAV_TRY_ASSIGN(auto auth, c.state<AuthService>("auth"));
    TAV_TRY_ASSIGN(std::string client_id, c.text("clientId"));
    return ws_sync::ws_connect(*hub, *auth, client_id);
  });
  t.add_sync("ws_disconnect", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto hub, c.state<WebSocketHub>("hub"));
    return ws_sync::ws_disconnect(*hub);
  });
  t.add_sync("ws_reset_retries", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto hub, c.state<WebSocketHub>("hub"));
    return ws_sync::ws_reset_retries(*hub);
  });
  t.add_sync("ws_status", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto hub, c.state<WebSocketHub>("hub"));
    return ws_sync::ws_status(*hub);
  });
}

}  // namespace tavrenlok::shell
