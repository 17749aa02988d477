// The pending import refresh: see pending_import_refresh.h.
#include "import_service/pending_import_refresh.h"

#include "cloud_data/metadata.h"
#include "common/decode.h"
#include "common/log.h"
#include "common/text.h"

namespace tavrenlok::import_service {

namespace {

using json::Json;

// The one canonical_metadata row this file reads and writes.
constexpr std::string_view kKey = "pendingImportRefresh";

// Inserts or overwrites the row; the empty text stands for no pending refresh.
Status store(sqlite::Database& db, std::string_view text) {
  TAV_TRY_ASSIGN(auto st, db.prepare("INSERT INTO canonical_metadata(key,value) VALUES (?1,?2)\n"
                                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  st.bind(1, kKey).bind(2, text);
  return st.run();
}

}  // namespace

// "data" is the only field; a null or missing value leaves data empty, which set stores as the
// empty text.
Result<SetPendingImportRequest> SetPendingImportRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "SetPendingImportRequest", {"data"}));
  return SetPendingImportRequest{rec.opt_value("data")};
}

Result<json::JsonText> set_pending_import_refresh(cloud_data::CanonicalDatabase& database,
                                                  SetPendingImportRequest request) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  // A value is stored as compact JSON; no value clears the entry.
  TAV_TRY_STATUS(store(*conn, request.data ? json::write_value(*request.data) : std::string()));
  return json::JsonText::null();
}

Result<json::JsonText> get_pending_import_refresh(cloud_data::CanonicalDatabase& database) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto stored, cloud_data::read_metadata_text(*conn, kKey));
  // Missing, empty or blank text answers null without rewriting the row, so "   " stays stored.
  if (!stored || text::trim_unicode_whitespace(*stored).empty()) return json::JsonText::null();
  auto value = json::parse(*stored);
  // Text that is not JSON is cleared and answers null.
  if (!value) {
    // A failed clearing changes nothing for the answer.
    if (auto cleared = store(*conn, ""); !cleared)
      log::line("clearing the pending import refresh failed: ", cleared.error().text());
    return json::JsonText::null();
  }
  // Walks importResult.sync.epoch; a missing key or a non-object on the way leaves at null.
  std::optional<std::string> epoch;
  const Json* at = &*value;
  for (const char* key : {"importResult", "sync", "epoch"}) {
    auto it = at->is_object() ? at->find(key) : at->end();
    if (!at->is_object() || it == at->end()) {
      at = nullptr;
      break;
    }
    at = &*it;
  }
  // Only a string epoch counts, so a number 2 never matches a sync_epoch of "2".
  if (at && at->is_string()) epoch = at->get<std::string>();
  TAV_TRY_ASSIGN(auto sync_epoch, cloud_data::read_metadata_text(*conn, "sync_epoch"));
  TAV_TRY_ASSIGN(auto bootstrap, cloud_data::read_metadata_text(*conn, "bootstrapIncomplete"));
  // Caught up needs both epochs present and equal, and bootstrapIncomplete not exactly "true";
  // "TRUE" or "1" counts as finished.
  const bool caught_up = epoch && sync_epoch && *epoch == *sync_epoch && bootstrap != "true";
  if (!caught_up) return json::JsonText::of(*value);
  // A job import keeps its entry: "refreshed" is added to the answer only, so each later call
  // answers the same.
  if (value->is_object()) {
    auto job = value->find("archiveJobId");
    if (job != value->end() && job->is_string()) {
      (*value)["refreshed"] = true;
      return json::JsonText::of(*value);
    }
  }
  if (auto cleared = store(*conn, ""); !cleared)
    log::line("clearing the pending import refresh failed: ", cleared.error().text());
  return json::JsonText::null();
}

}  // namespace tavrenlok::import_service
