// The library's read commands: lists and grids (get_data), the launcher
// search, manifest, settings, objects by id, the full-text rebuild and the
// dashboard order.
#include "cloud_data/canonical_database.h"
#include "cloud_data/dashboard_order.h"
#include "cloud_data/get_data.h"
#include "cloud_data/launcher_search.h"
#include "cloud_data/manifest.h"
#include "cloud_data/read_commands.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

// Every row is synchronous on the shared library. A row with input decodes one typed record under
// the key "request" and stops with the decode error if that fails.
void add_library_commands(CommandTable& t, LibraryRef db) {
  t.add_sync("get_data", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<query_engine::GetDataRequest>("request"));
    // get_data alone is handed its request by move.
    return cloud_data::get_data(*db, std::move(request));
  });
  t.add_sync("search_library", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<cloud_data::SearchLibraryRequest>("request"));
    return cloud_data::search_library(*db, request);
  });
  // The manifest, the user settings and the index rebuild take no arguments.
  t.add_sync("get_read_manifest", [db](Call&) -> Reply { return cloud_data::get_read_manifest(*db); });
  t.add_sync("list_user_settings", [db](Call&) -> Reply { return cloud_data::list_user_settings(*db); });
  t.add_sync("fetch_objects", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<cloud_data::FetchObjectsRequest>("request"));
    return cloud_data::fetch_objects(*db, request);
  });
  t.add_sync("rebuild_search_index", [db](Call&) -> Reply { return cloud_data::rebuild_search_index(*db); });
  // The dashboard order is written with an upsert, from one decoded record.
  t.add_sync("upsert_dashboard_order", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<cloud_data::DashboardOrderRequest>("request"));
    return cloud_data::upsert_dashboard_order(*db, request);
  });
}

}  // namespace tavrenlok::shell
