// Library read commands: see read_commands.h.
#include "cloud_data/read_commands.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "cloud_data/metadata.h"
#include "cloud_data/perf.h"
#include "common/decode.h"
#include "query_engine/value.h"
#include "query_engine/value_writer.h"

namespace tavrenlok::cloud_data {

using json::Json;

namespace {
constexpr size_t kMaxFetchIds = 500;
}

Result<std::string> object_for_table(std::string_view table_name) {
  static constexpr std::array<std::string_view, 9> kTables = {
      "tags",        "log_book",    "bookmarks",    "backlinks",    "highlights",
      "collections", "annotations", "activity_log", "user_settings"};
  for (std::string_view t : kTables)
    if (t == table_name) return std::string(t);
  return fail(fmt::format("Unsupported read object: {}", table_name));
}

Result<FetchObjectsRequest> FetchObjectsRequest::decode(const json::Document& doc, const Json& value) {
  TAV_TRY_ASSIGN(auto r, decode::Record::open(doc, value, "FetchObjectsRequest", {"tableName", "ids"}));
  FetchObjectsRequest req;
  TAV_TRY_ASSIGN(req.table_name, r.text("tableName"));
  TAV_TRY_ASSIGN(req.ids, r.texts("ids"));
  return req;
}

Result<json::JsonText> list_user_settings(CanonicalDatabase& db) {
  Json out = Json::array();
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   conn->prepare("SELECT data FROM canonical_entities WHERE object = "
                                 "'user_settings' ORDER BY id"));
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      TAV_TRY_ASSIGN(Json record, json::parse(st.column_text_view(0)));
      out.push_back(std::move(record));
    }
  }
  return json::JsonText::of(out);
}

Result<json::JsonText> fetch_objects(CanonicalDatabase& db, const FetchObjectsRequest& request) {
  TAV_TRY_ASSIGN(std::string object, object_for_table(request.table_name));
  bool highlights = object == "highlights";
  if (highlights) object = "bookmarks";
  if (request.ids.size() > kMaxFetchIds) return fail("At most 500 objects can be fetched at once");
  // Each record is read into the compact value form (one reused simdjson
  // parser, no JSON tree) and written straight into the answer: the same
  // text as the tree's writer, and the same error text for a record that is
  // not JSON. The point-read statement stays prepared between calls.
  thread_local query_engine::ValueParser parser;
  std::string out = "[";
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   conn->prepare_cached("SELECT data FROM canonical_entities WHERE object = ?1 AND id = ?2"));
    for (const std::string& id : request.ids) {
      st.reset();
      st.bind(1, object).bind(2, id);
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) continue;
      TAV_TRY_ASSIGN(query_engine::Value record, parser.parse(st.column_text_view(0)));
      query_engine::ValueRef r = record.ref();
      if (highlights) {
        std::optional<query_engine::ValueRef> type =
            r.is_object() ? r.find("objectType") : std::nullopt;
        if (!type || !type->is_string() || type->as_string() != "highlight") continue;
      }
      if (out.size() > 1) out += ',';
      query_engine::append_json(r, out);
    }
  }
  out += ']';
  return json::JsonText{std::move(out)};
}

Result<json::JsonText> rebuild_search_index(CanonicalDatabase& db) {
  Stopwatch watch;
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    TAV_TRY_ASSIGN(std::optional<int64_t> dirty, read_metadata_int(*conn, "fts_dirty"));
    if (dirty != 1) return json::JsonText::of(Json{{"durationMs", 0.0}, {"rebuilt", false}});
    // Each statement commits by itself: after a failed refill the flag
    // still reads 1, so searches keep scanning rows and a later call
    // starts over. A record's full-text row has the record's document id as
    // its rowid, so that the upkeep after a change reaches it by rowid.
    TAV_TRY_STATUS(conn->exec("DELETE FROM canonical_fts"));
    TAV_TRY_STATUS(conn->exec(
        "INSERT OR IGNORE INTO canonical_doc_ids(object, id) SELECT object, id FROM canonical_entities"));
    TAV_TRY_STATUS(conn->exec(
        "INSERT INTO canonical_fts(rowid,entity_id,object,title,description,note,url) "
        "SELECT d.doc_id,e.id,e.object,e.title,e.description,e.note,e.url FROM canonical_entities e "
        "JOIN canonical_doc_ids d ON d.object = e.object AND d.id = e.id"));
    TAV_TRY_STATUS(conn->exec(
        "INSERT INTO canonical_metadata(key,value) VALUES ('fts_dirty','0') "
        "ON CONFLICT(key) DO UPDATE SET value='0'"));
  }
  double ms = watch.elapsed_ms();
  perf_line(fmt::format("deferred FTS rebuild: {}ms", one_decimal(ms)));
  return json::JsonText::of(Json{{"durationMs", ms}, {"rebuilt", true}});
}

}  // namespace tavrenlok::cloud_data
