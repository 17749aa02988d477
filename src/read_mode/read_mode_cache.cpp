// The read-mode cache rows, the cursor and synced records: see
// read_mode_cache.h.
#include "read_mode/read_mode_cache.h"

#include <charconv>

#include "common/text.h"
#include "common/time.h"

namespace tavrenlok::read_mode {

namespace {

using json::Json;

// Key of the canonical_metadata row that holds the read-mode sync cursor.
constexpr std::string_view kCursorKey = "lastReadModeSyncId";

// Non-objects give null, so callers can probe any Json without checking its type first.
const Json* find(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The value of the first of `keys` present in `v`.
const Json* first_present(const Json& v, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const Json* found = find(v, k)) return found;
  return nullptr;
}

// Only strings count; numbers, objects and null give nullopt.
std::optional<std::string> text_value(const Json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// SQL NULL gives an empty optional. Any other non-text type is an error naming the column index;
// it is not converted.
Result<std::optional<std::string>> opt_text_column(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return std::optional<std::string>();
  if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT)
    return fail("invalid column type at index " + std::to_string(col) + " of read_mode_cache");
  return std::optional<std::string>(st.column_text(col));
}

}  // namespace

std::string now_rfc3339() { return time::rfc3339_millis_z(time::now_millis()); }

// No row gives an empty optional. id, status, created_at and updated_at must be non-NULL text, or
// the whole load fails. html, images_json, content_hash, url and error may be NULL.
Result<std::optional<ReadModeCacheRow>> load_read_mode_cache(sqlite::Database& db, std::string_view id) {
  TAV_TRY_ASSIGN(auto st, db.prepare_cached("SELECT id, html, images_json, content_hash, url, status, error, "
                                            "created_at, updated_at\n    FROM read_mode_cache WHERE id = ?1"));
  st.bind(1, id);
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<ReadModeCacheRow>();
  ReadModeCacheRow r;
  // Columns 1 to 4 in select order, so the loop fills entry i from column i + 1.
  std::optional<std::string>* optional_columns[] = {&r.html, &r.images_json, &r.content_hash, &r.url};
  TAV_TRY_ASSIGN(auto id_text, opt_text_column(st, 0));
  for (int i = 0; i < 4; ++i) {
    TAV_TRY_ASSIGN(*optional_columns[i], opt_text_column(st, i + 1));
  }
  TAV_TRY_ASSIGN(auto status, opt_text_column(st, 5));
  TAV_TRY_ASSIGN(r.error, opt_text_column(st, 6));
  TAV_TRY_ASSIGN(auto created, opt_text_column(st, 7));
  TAV_TRY_ASSIGN(auto updated, opt_text_column(st, 8));
  if (!id_text || !status || !created || !updated) return fail(std::string("invalid NULL in read_mode_cache"));
  r.id = std::move(*id_text);
  r.status = std::move(*status);
  r.created_at = std::move(*created);
  r.updated_at = std::move(*updated);
  return std::optional<ReadModeCacheRow>(std::move(r));
}

// On an existing id every column is replaced, created_at included, so a caller that wants to keep
// the creation time must pass the stored one.
Status store_read_mode_cache(sqlite::Database& db, const ReadModeCacheRow& row) {
  TAV_TRY_ASSIGN(auto st, db.prepare_cached(
                              "INSERT INTO read_mode_cache(id, html, images_json, content_hash, url, status, error, "
                              "created_at, updated_at)\nVALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)\n"
                              "ON CONFLICT(id) DO UPDATE SET html = excluded.html, images_json = excluded.images_json, "
                              "content_hash = excluded.content_hash, url = excluded.url, status = excluded.status, "
                              "error = excluded.error, created_at = excluded.created_at, "
                              "updated_at = excluded.updated_at"));
  st.bind(1, row.id)
      .bind(2, row.html)
      .bind(3, row.images_json)
      .bind(4, row.content_hash)
      .bind(5, row.url)
      .bind(6, row.status)
      .bind(7, row.error)
      .bind(8, row.created_at)
      .bind(9, row.updated_at);
  return st.run();
}

// Prefers the row's non-empty url column, else a non-empty "url" string inside its JSON data. A
// missing row gives an empty optional. A data text that fails to parse ends the call with that
// failure.
Result<std::optional<std::string>> bookmark_url(sqlite::Database& db, std::string_view id) {
  {
    TAV_TRY_ASSIGN(auto st, db.prepare_cached(
                                "SELECT url FROM canonical_entities WHERE object = 'bookmarks' AND id = ?1"));
    st.bind(1, id);
    TAV_TRY_ASSIGN(bool row, st.step());
    if (row && !st.is_null(0)) {
      std::string url = st.column_text(0);
      if (!url.empty()) return std::optional<std::string>(std::move(url));
    }
  }
  TAV_TRY_ASSIGN(auto st, db.prepare_cached(
                              "SELECT data FROM canonical_entities WHERE object = 'bookmarks' AND id = ?1"));
  st.bind(1, id);
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  TAV_TRY_ASSIGN(Json data, json::parse(st.column_text_view(0)));
  if (auto url = text_value(find(data, "url")); url && !url->empty()) return url;
  return std::optional<std::string>();
}

// Accepts one optional sign, then only ASCII digits. "+42" gives 42, while "", "-" and "4 2" give
// nullopt. "9223372036854775808" fails in from_chars as out of range.
std::optional<int64_t> parse_sync_id_text(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the most negative value fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

// No cursor row gives 0, and so does a stored value that does not parse, such as "abc".
Result<int64_t> last_read_mode_sync_id(sqlite::Database& db) {
  TAV_TRY_ASSIGN(auto st, db.prepare_cached("SELECT value FROM canonical_metadata WHERE key = ?1"));
  st.bind(1, kCursorKey);
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row) return int64_t{0};
  return parse_sync_id_text(st.column_text_view(0)).value_or(0);
}

// The cursor only moves forward: with cursor 10, n = 7 leaves 10 and n = 12 writes "12".
// Non-positive n is ignored without reading the database.
Status set_last_read_mode_sync_id(sqlite::Database& db, int64_t n) {
  if (n <= 0) return ok();
  TAV_TRY_ASSIGN(int64_t current, last_read_mode_sync_id(db));
  if (n <= current) return ok();
  TAV_TRY_ASSIGN(auto st, db.prepare_cached("INSERT INTO canonical_metadata(key,value) VALUES (?1,?2)\n"
                                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  st.bind(1, kCursorKey).bind(2, std::to_string(n));
  return st.run();
}

// A string "object" other than "read_mode" is ignored with an empty outcome; a missing or
// non-string "object" passes.
Result<ReadModeSyncOutcome> upsert_read_mode_from_sync(sqlite::Database& db, const Json& record) {
  if (const Json* kind = find(record, "object"); kind && kind->is_string() && *kind != "read_mode")
    return ReadModeSyncOutcome{};

  // The payload is the record itself unless "data" is an object, or a non-blank string that parses
  // as JSON. A string that fails to parse leaves the record as the payload.
  Json payload = record;
  if (const Json* data = find(record, "data")) {
    if (data->is_object()) {
      payload = *data;
    } else if (data->is_string() && !text::trim_unicode_whitespace(data->get_ref<const std::string&>()).empty()) {
      if (auto parsed = json::parse(data->get_ref<const std::string&>())) payload = std::move(*parsed);
    }
  }

  // The first present of the payload's "bookmarkId", "bookmark_id", then the record's "_id"
  // decides. So a present but non-string bookmarkId ends with an empty outcome even when "_id" is
  // a usable string.
  const Json* id_value = first_present(payload, {"bookmarkId", "bookmark_id"});
  if (!id_value) id_value = find(record, "_id");
  if (!id_value || !id_value->is_string() || id_value->get_ref<const std::string&>().empty())
    return ReadModeSyncOutcome{};
  const std::string bookmark_id = id_value->get<std::string>();

  ReadModeSyncOutcome out;
  // Taken only when positive and within int64: "17" and 17 give 17. Zero, negatives, unsigned
  // values above INT64_MAX, floats and non-digit strings leave sync_id unset.
  if (const Json* sync = first_present(record, {"id", "syncId"})) {
    if (sync->is_number_unsigned()) {
      uint64_t u = sync->get<uint64_t>();
      if (u > 0 && u <= static_cast<uint64_t>(INT64_MAX)) out.sync_id = static_cast<int64_t>(u);
    } else if (sync->is_number_integer()) {
      if (int64_t i = sync->get<int64_t>(); i > 0) out.sync_id = i;
    } else if (sync->is_string()) {
      if (auto n = parse_sync_id_text(sync->get_ref<const std::string&>()); n && *n > 0) out.sync_id = n;
    }
  }

  // The hash comes from the payload's "contentHash" or "content_hash", else the record's
  // "contentHash". The URL comes from the payload's "url", else the record's. Non-string values
  // give none.
  const Json* hash_value = first_present(payload, {"contentHash", "content_hash"});
  if (!hash_value) hash_value = find(record, "contentHash");
  const std::optional<std::string> hash = text_value(hash_value);
  const Json* url_value = find(payload, "url");
  if (!url_value) url_value = find(record, "url");
  const std::optional<std::string> url = text_value(url_value);

  TAV_TRY_ASSIGN(auto stored, load_read_mode_cache(db, bookmark_id));
  // An unchanged hash on a row that has not failed skips the write, and the outcome carries only
  // the sync id. A hash missing on either side, or no stored row, always leads to a rewrite.
  if (stored && stored->content_hash && hash && *stored->content_hash == *hash && stored->status != "failed")
    return out;

  ReadModeCacheRow row;
  row.id = bookmark_id;
  // A fresh row means html, images_json and error are written as NULL, since the upsert replaces
  // every column. The URL falls back to the stored one when the record has none.
  row.status = "pending";
  row.content_hash = hash;
  row.url = url ? url : (stored ? stored->url : std::nullopt);
  // Keeps the stored creation time; otherwise uses the record's "createdAt" string as given, else
  // the current time.
  if (stored) {
    row.created_at = stored->created_at;
  } else if (auto created = text_value(find(record, "createdAt"))) {
    row.created_at = *created;
  } else {
    row.created_at = now_rfc3339();
  }
  row.updated_at = now_rfc3339();
  TAV_TRY_STATUS(store_read_mode_cache(db, row));
  // fetch_id is set only when a pending row has just been written.
  out.fetch_id = bookmark_id;
  return out;
}

}  // namespace tavrenlok::read_mode
