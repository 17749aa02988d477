// Launcher library search: see launcher_search.h.
//
// The full-text path ranks inside canonical_fts alone (the match and the
// object test, ORDER BY rank LIMIT n) and only then reads the live records
// of that page by key, instead of joining every match before ranking; a
// full-text row without its live record is passed over and the next ranked
// rows are read, so the page is the one the joined statement would give.
#include "cloud_data/launcher_search.h"

#include <optional>
#include <vector>

#include "cloud_data/connection_extras.h"
#include "cloud_data/metadata.h"
#include "common/decode.h"
#include "query_engine/fts_query.h"
#include "query_engine/unicode.h"
#include "query_engine/value.h"
#include "query_engine/value_writer.h"

namespace tavrenlok::cloud_data {

using query_engine::build_fts_match_query;
using query_engine::collect_text_column;
using query_engine::scan_text_matches;
using query_engine::text_column;
namespace unicode = query_engine::unicode;

namespace {

using json::Json;

using Candidate = LibrarySearchRow;
using query_engine::Value;
using query_engine::ValueRef;

// Shown as the subtitle when an entry has neither a domain nor a content type.
const std::string kBookmarkSubtitle = "Bookmark";

// Reads one live bookmark by key, with its five columns in the order read_candidate takes them.
constexpr std::string_view kRowById =
    "SELECT id,data,title,description,url FROM canonical_entities WHERE object='bookmarks' AND "
    "id=?1";

// Takes columns 0 to 4 of the current row as id, data, title, description and url; the first
// column that text_column rejects fails the whole read.
Result<Candidate> read_candidate(sqlite::Statement& st) {
  Candidate c;
  TAV_TRY_ASSIGN(c.id, text_column(st, 0));
  TAV_TRY_ASSIGN(c.data, text_column(st, 1));
  TAV_TRY_ASSIGN(c.title, text_column(st, 2));
  TAV_TRY_ASSIGN(c.description, text_column(st, 3));
  TAV_TRY_ASSIGN(c.url, text_column(st, 4));
  return c;
}

// Steps the statement to its end, one candidate per row in the statement's order; the first
// failing step or column returns that fault and drops the rows read so far.
Result<std::vector<Candidate>> read_candidates(sqlite::Statement& st) {
  std::vector<Candidate> out;
  for (;;) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    TAV_TRY_ASSIGN(Candidate c, read_candidate(st));
    out.push_back(std::move(c));
  }
  return out;
}

// The live record of `id`, none when it has no row.
Result<std::optional<Candidate>> candidate_by_id(sqlite::Statement& lookup, const std::string& id) {
  // The cached statement is shared by every lookup, so it is reset before each new key is bound.
  lookup.reset();
  lookup.bind(1, id);
  TAV_TRY_ASSIGN(bool row, lookup.step());
  if (!row) return std::optional<Candidate>();
  TAV_TRY_ASSIGN(Candidate c, read_candidate(lookup));
  return std::optional<Candidate>(std::move(c));
}

// Reads ranked ids in pages and keeps those with a live record; each later page asks for exactly
// as many rows as the page before had orphans, starting where it ended. Example with limit 2 and
// ranks gone, b, a, where gone has no record: the first page [gone, b] keeps b, so one row is read
// at offset 2, giving a, and the answer is b, a.
Result<std::vector<Candidate>> full_text_candidates(sqlite::Database& conn,
                                                    const std::string& match, uint32_t limit) {
  TAV_TRY_ASSIGN(sqlite::Statement ranked,
                 conn.prepare_cached("SELECT entity_id FROM canonical_fts WHERE canonical_fts "
                                     "MATCH ?1 AND object = 'bookmarks' ORDER BY rank LIMIT ?2 "
                                     "OFFSET ?3"));
  TAV_TRY_ASSIGN(sqlite::Statement lookup, conn.prepare_cached(kRowById));
  std::vector<Candidate> out;
  int64_t offset = 0;
  int64_t want = limit;
  while (want > 0) {
    ranked.reset();
    ranked.bind(1, match).bind(2, want).bind(3, offset);
    TAV_TRY_ASSIGN(std::vector<std::string> ids, collect_text_column(ranked));
    int64_t missing = 0;
    for (const std::string& id : ids) {
      TAV_TRY_ASSIGN(auto c, candidate_by_id(lookup, id));
      if (c) out.push_back(std::move(*c));
      else ++missing;
    }
    // A page shorter than asked for means the ranked matches ran out; otherwise a page without
    // orphans sets want to 0 and ends the loop.
    if (static_cast<int64_t>(ids.size()) < want) break;
    offset += static_cast<int64_t>(ids.size());
    want = missing;
  }
  return out;
}

Result<std::vector<Candidate>> recent_candidates(sqlite::Database& conn, uint32_t limit) {
  // Rows whose data is not JSON sort as records without createdAt instead
  // of failing the whole list: such a row is no error for this command.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare("SELECT id, data, title, description, url FROM canonical_entities "
                              "WHERE object = 'bookmarks' ORDER BY COALESCE(CASE WHEN "
                              "json_valid(data) THEN json_extract(data, '$.createdAt') END, '') "
                              "DESC LIMIT ?1"));
  st.bind(1, static_cast<int64_t>(limit));
  return read_candidates(st);
}

// The ids are cut to the limit before any record is read, so an id without a live record still
// uses up a place in the page.
Result<std::vector<Candidate>> scan_candidates(sqlite::Database& conn, std::string_view text,
                                               uint32_t limit) {
  TAV_TRY_ASSIGN(std::vector<std::string> ids, scan_text_matches(conn, "bookmarks", text));
  if (ids.size() > limit) ids.resize(limit);
  std::vector<Candidate> out;
  auto lookup = conn.prepare_cached(kRowById);
  for (const std::string& id : ids) {
    // If the lookup statement cannot be prepared, no row is read and the list comes back empty.
    if (!lookup) break;
    auto c = candidate_by_id(*lookup, id);
    // A failed lookup and a missing record both leave the row out instead of failing the search.
    if (c && *c) out.push_back(std::move(**c));
  }
  return out;
}

// true, the whole number 1, "1" or "true".
bool narrow_flag(ValueRef record, std::string_view key) {
  auto v = record.find(key);
  if (!v) return false;
  switch (v->kind()) {
    case query_engine::Kind::Bool: return v->as_bool();
    case query_engine::Kind::Int: return v->as_int() == 1;
    case query_engine::Kind::String: return v->as_string() == "1" || v->as_string() == "true";
    default: return false;
  }
}

// The record's text member, or none (also when the record is no object).
std::optional<std::string_view> text_member(ValueRef record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  auto v = record.find(key);
  // A member of another kind counts as absent, so a numeric _id is replaced below.
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Appends one entry for the row to `out`, or nothing for a deleted, archived or highlight record.
// Data that does not parse becomes an empty Value, which is no object: no flag or member is found
// in it, and it is written as the bookmark as it stands.
void write_entry(query_engine::ValueParser& parser, const Candidate& c, std::string& out) {
  auto parsed = parser.parse(c.data);
  Value record = parsed ? std::move(*parsed) : Value();
  ValueRef r = record.ref();
  if (r.is_object()) {
    // A skipped row is not replaced, so the answer can hold fewer entries than rows read.
    if (narrow_flag(r, "isDeleted") || narrow_flag(r, "isArchived")) return;
    if (text_member(r, "objectType") == "highlight") return;
  }
  std::string domain;
  if (auto d = text_member(r, "domain"); d && !d->empty()) domain = *d;
  else domain = url_domain(c.url);
  std::string content_type(text_member(r, "type").value_or(""));
  std::string favicon(text_member(r, "faviconUrl").value_or(""));
  std::string title;
  // A title column of spaces is not empty and is kept as it is; only an empty one falls back to
  // the record's title.
  if (!c.title.empty()) title = c.title;
  else if (auto t = text_member(r, "title"); t && !t->empty()) title = *t;
  else if (!c.url.empty()) title = c.url;
  else title = "Untitled";
  std::string description;
  if (!c.description.empty()) description = c.description;
  else if (auto d = text_member(r, "description")) description = *d;
  const std::string& subtitle = !domain.empty() ? domain
                                : !content_type.empty() ? content_type
                                                        : kBookmarkSubtitle;

  // Only an object record is amended: a missing, empty or non-text _id becomes the row id, and a
  // missing or empty url is filled from a non-empty url column, while a url the record has is
  // kept.
  if (r.is_object()) {
    auto id = text_member(r, "_id");
    if (!id || id->empty()) record.set_member("_id", Value::string(c.id));
    // The record is looked at again through a new ref, since the _id write above changes it after
    // r was taken.
    auto url = text_member(record.ref(), "url");
    if ((!url || url->empty()) && !c.url.empty()) record.set_member("url", Value::string(c.url));
  }

  // `out` starts as "[", so anything longer already holds an entry and needs a separating comma.
  if (out.size() > 1) out += ',';
  out += "{\"id\":";
  query_engine::append_json_string(c.id, out);
  out += ",\"kind\":\"bookmark\",\"title\":";
  query_engine::append_json_string(title, out);
  out += ",\"subtitle\":";
  query_engine::append_json_string(subtitle, out);
  out += ",\"url\":";
  query_engine::append_json_string(c.url, out);
  out += ",\"description\":";
  query_engine::append_json_string(description, out);
  out += ",\"domain\":";
  query_engine::append_json_string(domain, out);
  out += ",\"contentType\":";
  query_engine::append_json_string(content_type, out);
  out += ",\"faviconUrl\":";
  query_engine::append_json_string(favicon, out);
  out += ",\"bookmark\":";
  query_engine::append_json(record.ref(), out);
  out += '}';
}

}  // namespace

// Opening the record with the fields query and limit makes a non-object or a duplicate field fail
// while an unknown field is let through; both fields may be absent.
Result<SearchLibraryRequest> SearchLibraryRequest::decode(const json::Document& doc,
                                                          const json::Json& v) {
  TAV_TRY_ASSIGN(decode::Record r, decode::Record::open(doc, v, "SearchLibraryRequest",
                                                          {"query", "limit"}));
  SearchLibraryRequest q;
  TAV_TRY_ASSIGN(q.query, r.opt_text("query"));
  TAV_TRY_ASSIGN(q.limit, r.opt_u32("limit"));
  return q;
}

uint32_t effective_search_limit(std::optional<uint32_t> limit) {
  if (!limit) return 40;
  if (*limit == 0) return 1;
  return *limit > 100 ? 100 : *limit;
}

std::string url_domain(std::string_view url) {
  std::string_view host = url;
  if (size_t scheme = host.find("://"); scheme != std::string_view::npos) {
    host = host.substr(scheme + 3);
    host = host.substr(0, host.find("://"));
  }
  host = host.substr(0, host.find('/'));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  return std::string(host);
}

Result<std::vector<LibrarySearchRow>> search_library_rows(sqlite::Database& conn,
                                                         const SearchLibraryRequest& request,
                                                         LauncherSearchCache* cache) {
  std::string text(unicode::trim(request.query.value_or("")));
  uint32_t limit = effective_search_limit(request.limit);
  // The answer depends on nothing but the trimmed text, the limit and the
  // database state, which the cache checks.
  std::string key;
  // The key is the limit, a colon and the text, e.g. "2:zeb"; the limit's digits hold no colon, so
  // no two requests share a key.
  if (cache) {
    key = std::to_string(limit);
    key += ':';
    key += text;
    TAV_TRY_ASSIGN(const std::vector<Candidate>* kept, cache->find(conn, key));
    if (kept) return *kept;
  }
  std::vector<Candidate> candidates;
  bool scan = false;
  // Only a query with text reads fts_dirty, and only the value 1 switches to the row scan; a
  // missing or other value keeps the full-text path.
  if (!text.empty()) {
    TAV_TRY_ASSIGN(std::optional<int64_t> dirty, read_metadata_int(conn, "fts_dirty"));
    scan = dirty == 1;
  }
  if (scan) {
    TAV_TRY_ASSIGN(candidates, scan_candidates(conn, text, limit));
  } else if (auto match = build_fts_match_query(text)) {
    TAV_TRY_ASSIGN(candidates, full_text_candidates(conn, *match, limit));
  } else {
    TAV_TRY_ASSIGN(candidates, recent_candidates(conn, limit));
  }
  // Nothing between the find above and this keep writes, which keep needs for the page to belong
  // to the state find saw.
  if (cache) cache->keep(key, candidates);
  return candidates;
}

Result<json::JsonText> search_library(CanonicalDatabase& db, const SearchLibraryRequest& request) {
  std::vector<LibrarySearchRow> rows;
  {
    // The lock is held only inside this block; the entries, which need no lock, are built from the
    // rows after it is released.
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    TAV_TRY_ASSIGN(ConnectionExtras * extras, connection_extras(*conn));
    TAV_TRY_ASSIGN(rows, search_library_rows(*conn, request, &extras->search_pages));
  }
  return library_search_entries(rows);
}

json::JsonText library_search_entries(const std::vector<LibrarySearchRow>& rows) {
  std::string out = "[";
  query_engine::ValueParser parser;
  for (const Candidate& c : rows) write_entry(parser, c, out);
  out += ']';
  return json::JsonText{std::move(out)};
}

}  // namespace tavrenlok::cloud_data
