// The read-mode commands: the article of one bookmark, the catch-up with
// the service's read-mode records and the restart of pending fetches. The
// fetches they start run in the background on the task runtime.
#include <boost/asio/awaitable.hpp>

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "read_mode/read_mode_commands.h"
#include "read_mode/read_mode_fetch.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

using boost::asio::awaitable;

namespace {

read_mode::SpawnFetch spawn_fetch(const StateRegistry* registry) {
  return [registry](const std::string& id) { read_mode::spawn_read_mode_fetch(*registry, id); };
}

}  // namespace

void add_read_mode_commands(CommandTable& t, ReadModeCommandsContext context) {
  using Context = ReadModeCommandsContext;
  t.add_task("get_read_mode", with_context(context, [](Context ctx, Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto request, c.record<read_mode::GetReadModeRequest>("request"));
    co_return co_await read_mode::get_read_mode(*ctx.auth, *ctx.library, std::move(request));
  }));
  t.add_task("fetch_latest_read_modes_cmd", with_context(context, [](Context ctx, Call&) -> awaitable<Reply> {
    // Built in a local: g++ 12 may destroy a temporary inside co_await twice.
    read_mode::SpawnFetch spawn = spawn_fetch(ctx.registry);
    co_return co_await read_mode::fetch_latest_read_modes(*ctx.auth, *ctx.library, std::move(spawn));
  }));
  t.add_task("resume_pending_read_modes_cmd", with_context(context, [](Context ctx, Call&) -> awaitable<Reply> {
    read_mode::SpawnFetch spawn = spawn_fetch(ctx.registry);
    co_return read_mode::resume_pending_read_modes(*ctx.library, spawn);
  }));
}

}  // namespace tavrenlok::shell
