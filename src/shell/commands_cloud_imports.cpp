// The import commands: the file import and its job (tasks) as tasks, and
// the pending import refresh, stored with the library, as synchronous
// commands.
#include <boost/asio/awaitable.hpp>

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "import_service/import_commands.h"
#include "import_service/pending_import_refresh.h"
#include "shell/auth_request_row.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

namespace {

using boost::asio::awaitable;
namespace is = import_service;

}  // namespace

void add_import_commands(CommandTable& t, AuthAndLibrary context) {
  LibraryRef db = context.library;
  t.add_task("import_csv", auth_and_request<is::ImportCsvRequest, is::import_csv>(context.auth));
  t.add_task("get_import_task_status", auth_and_request<is::ImportJobRequest, is::get_import_task_status>(context.auth));
  t.add_task("retry_import_tasks", auth_and_request<is::RetryImportTasksRequest, is::retry_import_tasks>(context.auth));
  t.add_sync("set_pending_import_refresh", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<is::SetPendingImportRequest>("request"));
    return is::set_pending_import_refresh(*db, std::move(request));
  });
  t.add_sync("get_pending_import_refresh", [db](Call&) -> Reply { return is::get_pending_import_refresh(*db); });
}

}  // namespace tavrenlok::shell
