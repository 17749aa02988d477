// Manual order of bookmarks on a dashboard, kept only on this machine in
// dashboard_bookmark_order: stored one position at a time by the command
// upsert_dashboard_order, read whole for the manual sort of get_data.
// Positions are not library records: no outbox, no sync, no transaction.
// Thread-safety: upsert takes the connection lock; load runs on a
// connection the caller holds.
#pragma once

#include <string>
#include <unordered_map>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

struct DashboardOrderRequest {
  std::string dashboard_id;  // dashboardId
  std::string bookmark_id;   // bookmarkId
  double sort_order = 0;     // sortOrder

  static Result<DashboardOrderRequest> decode(const json::Document& doc, const json::Json& value);
};

// Answers JSON null; "Invalid dashboard order row" for a blank id or a
// sort order that is not finite (checked before the lock; ids are stored
// as received, untrimmed).
Result<json::JsonText> upsert_dashboard_order(CanonicalDatabase& db,
                                              const DashboardOrderRequest& request);

// bookmark id -> sort order for one dashboard.
using DashboardSortOrders = std::unordered_map<std::string, double>;
Result<DashboardSortOrders> load_dashboard_order(sqlite::Database& db, std::string_view dashboard_id);

}  // namespace tavrenlok::cloud_data
