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

using auth::AuthService;
using boost::asio::awaitable;
using cloud_data::CanonicalDatabase;

void add_read_mode_commands(CommandTable& t) {
  t.add_task("get_read_mode", [](Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto auth, c.state<AuthService>("auth"));
    TAV_CO_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("database"));
    TAV_CO_TRY_ASSIGN(auto request, c.record<read_mode::GetReadModeRequest>("request"));
    co_return co_await read_mode::get_read_mode(*auth, *db, std::move(request));
  });
  t.add_task("fetch_latest_read_modes_cmd", [](Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto auth, c.state<AuthService>("auth"));
    TAV_CO_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("database"));
    const StateRegistry* registry = &c.registry();
    read_mode::SpawnFetch spawn = [registry](const std::string& id) {
      read_mode::spawn_read_mode_fetch(*registry, id);
    };
    co_return co_await read_mode::fetch_latest_read_modes(*auth, *db, std::move(spawn));
  });
  t.add_task("resume_pending_read_modes_cmd", [](Call& c) -> awaitable<Reply> {
    TAV_CO_TRY_ASSIGN(auto auth, c.state<AuthService>("auth"));
    TAV_CO_TRY_ASSIGN(auto db, c.state<CanonicalDatabase>("database"));
    const StateRegistry* registry = &c.registry();
    read_mode::SpawnFetch spawn = [registry](const std::string& id) {
      read_mode::spawn_read_mode_fetch(*registry, id);
    };
    co_return read_mode::resume_pending_read_modes(*db, spawn);
  });
}

}  // namespace tavrenlok::shell
