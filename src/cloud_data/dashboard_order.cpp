// Dashboard order: see dashboard_order.h.
#include "cloud_data/dashboard_order.h"

#include <fmt/format.h>

#include <cmath>

#include "common/decode.h"
#include "common/text.h"

namespace tavrenlok::cloud_data {

// Decodes one request object. decode::Record::open is given the three accepted member names; the
// tests show it reports a missing or repeated one, while an extra member such as "x" is accepted
// and ignored.
Result<DashboardOrderRequest> DashboardOrderRequest::decode(const json::Document& doc,
                                                            const json::Json& value) {
  TAV_TRY_ASSIGN(auto r, decode::Record::open(doc, value, "DashboardOrderRequest",
                                               {"dashboardId", "bookmarkId", "sortOrder"}));
  DashboardOrderRequest req;
  TAV_TRY_ASSIGN(req.dashboard_id, r.text("dashboardId"));
  TAV_TRY_ASSIGN(req.bookmark_id, r.text("bookmarkId"));
  TAV_TRY_ASSIGN(json::Json order, r.value("sortOrder"));
  // sortOrder must be a JSON number, and integers pass too (3 decodes as 3.0), while the string
  // "3" fails with an "expected f64" type error. Finiteness is not checked here but in
  // upsert_dashboard_order.
  if (!order.is_number()) return fail(json::invalid_type(order, "f64"));
  req.sort_order = order.get<double>();
  return req;
}

Result<json::JsonText> upsert_dashboard_order(CanonicalDatabase& db,
                                              const DashboardOrderRequest& request) {
  // The blank test trims Unicode whitespace, so an id made only of U+3000 is refused, but the id
  // is stored as received with its spaces. NaN and both infinities are refused too, all before the
  // connection lock is taken.
  if (text::trim_unicode_whitespace(request.dashboard_id).empty() ||
      text::trim_unicode_whitespace(request.bookmark_id).empty() ||
      !std::isfinite(request.sort_order))
    return fail("Invalid dashboard order row");
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  // One row per (dashboard_id, bookmark_id): a second call for the same pair only replaces
  // sort_order, so 1.5 followed by 0.5 leaves 0.5.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn->prepare("INSERT INTO dashboard_bookmark_order(dashboard_id,bookmark_id,"
                               "sort_order) VALUES (?1,?2,?3) ON CONFLICT(dashboard_id,bookmark_id) "
                               "DO UPDATE SET sort_order=excluded.sort_order"));
  st.bind(1, request.dashboard_id).bind(2, request.bookmark_id).bind(3, request.sort_order);
  TAV_TRY_STATUS(st.run());
  return json::JsonText::null();
}

Result<DashboardSortOrders> load_dashboard_order(sqlite::Database& db, std::string_view dashboard_id) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 db.prepare("SELECT bookmark_id,sort_order FROM dashboard_bookmark_order WHERE "
                            "dashboard_id=?1"));
  st.bind(1, dashboard_id);
  DashboardSortOrders out;
  while (true) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    // The storage type is checked before reading, because column_double would turn text into a
    // number without complaint. INTEGER and FLOAT both pass, so a stored 4 reads as 4.0. Text,
    // blob and null fail with the type's name in the message.
    int type = sqlite3_column_type(st.handle(), 1);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
      const char* name = type == SQLITE_TEXT ? "Text" : type == SQLITE_BLOB ? "Blob" : "Null";
      return fail(fmt::format("Invalid column type {} at index: 1, name: sort_order", name));
    }
    // Keyed by the bookmark id exactly as stored. A dashboard without rows gives an empty map, not
    // an error.
    out[st.column_text(0)] = st.column_double(1);
  }
  return out;
}

}  // namespace tavrenlok::cloud_data
