// Activity tracking: see track_event.h.
#include "activity_log/track_event.h"

#include <exception>

#include "common/ids.h"
#include "common/text.h"
#include "common/time.h"

namespace tavrenlok::activity_log {

namespace {

// The upsert leaves created_at out of its update list, so a row written again under the same id
// keeps its first creation stamp and takes the new updated_at.
constexpr std::string_view kUpsertSql =
    "INSERT INTO activity_log(id, data, event_type, event_id, name, context, timestamp, "
    "created_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(id) DO UPDATE SET "
    "data = excluded.data, event_type = excluded.event_type, event_id = excluded.event_id, "
    "name = excluded.name, context = excluded.context, timestamp = excluded.timestamp, "
    "updated_at = excluded.updated_at";

// An absent optional becomes JSON null, so the stored record always carries both the "name" and
// "context" keys.
json::Json text_or_null(const std::optional<std::string>& s) {
  return s ? json::Json(*s) : json::Json(nullptr);
}

}  // namespace

Result<json::JsonText> track_event(LibraryConnection& db, const TrackEventRequest& request) {
  const std::string type(text::trim_unicode_whitespace(request.type));
  const std::string event_id(text::trim_unicode_whitespace(request.id));
  if (type.empty() || event_id.empty()) return fail(std::string(kTypeAndIdRequiredText));

  std::string row_id;
  // A throw from id generation becomes the error text instead of leaving the function.
  try {
    row_id = ids::uuid_v4();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const int64_t timestamp = time::now_millis();
  // A second reading of the clock, as the stored texts have always had.
  const std::string stamped = time::rfc3339_millis_z(time::now_millis());

  json::Json record = {
      {"_id", row_id},          {"context", text_or_null(request.context)},
      {"createdAt", stamped},   {"eventId", event_id},
      {"eventType", type},      {"name", text_or_null(request.name)},
      {"timestamp", timestamp}, {"updatedAt", stamped},
  };
  const std::string data = json::write_value(record);

  // The lock is taken only after the record is built, so it is held just while the statement is
  // prepared and run; a poisoned lock's error is returned as it comes.
  TAV_TRY_ASSIGN(auto conn, db.lock());
  TAV_TRY_ASSIGN(sqlite::Statement st, conn->prepare(kUpsertSql));
  // The optional name and context bind as SQL NULL when absent.
  st.bind(1, row_id).bind(2, data).bind(3, type).bind(4, event_id).bind(5, request.name)
      .bind(6, request.context).bind(7, timestamp).bind(8, stamped).bind(9, stamped);
  // A failing statement, such as one a trigger aborts, returns its own error text and leaves no
  // row.
  TAV_TRY_STATUS(st.run());
  return json::JsonText{R"({"success":true})"};
}

}  // namespace tavrenlok::activity_log
