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

using boost::asio::awaitable;

// Registers six commands on `t`. The two task commands receive a copy of `context` on each call
// through with_context. The four websocket commands capture only the hub and auth pointers, so all
// four act on the same hub object.
void add_sync_commands(CommandTable& t, SyncCommandsContext context) {
  t.add_task("sync_mutations", with_context(context, [](SyncCommandsContext ctx, Call& c) -> awaitable<Reply> {
    // The request record is optional. When it is absent, `mode` stays empty and run_sync_command
    // receives nullopt instead of a mode string.
    TAV_CO_TRY_ASSIGN(auto request, c.opt_record<sync::SyncMutationsRequest>("request"));
    std::optional<std::string> mode;
    if (request) mode = request->mode;
    co_return co_await sync::run_sync_command(*ctx.auth, *ctx.library, mode);
  }));
  t.add_task("refresh_read_snapshot",
             with_context(context, [](SyncCommandsContext ctx, Call& c) -> awaitable<Reply> {
               co_return co_await sync::refresh_read_snapshot(*ctx.auth, *ctx.library, c.app().windows);
             }));
  // The hub and auth are copied out of the context so that the synchronous lambdas capture only
  // what they use, not the whole context.
  std::shared_ptr<WebSocketHub> hub = context.hub;
  AuthRef auth = context.auth;
  t.add_sync("ws_connect", [hub, auth](Call& c) -> Reply {
    // A missing or non-text clientId ends the call with the failure from c.text, before the hub is
    // touched.
    TAV_TRY_ASSIGN(std::string client_id, c.text("clientId"));
    return ws_sync::ws_connect(*hub, *auth, client_id);
  });
  t.add_sync("ws_disconnect", [hub](Call&) -> Reply { return ws_sync::ws_disconnect(*hub); });
  t.add_sync("ws_reset_retries", [hub](Call&) -> Reply { return ws_sync::ws_reset_retries(*hub); });
  t.add_sync("ws_status", [hub](Call&) -> Reply { return ws_sync::ws_status(*hub); });
}

}  // namespace tavrenlok::shell
