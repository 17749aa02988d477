// The recent lists: see recent_lists.h.
#include "activity_log/recent_lists.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "common/json_array.h"
#include "common/sqlite_columns.h"
#include "common/text.h"

namespace tavrenlok::activity_log {

namespace {

// These defaults apply when the request or its limit is absent. kDefaultDashboards bounds only the
// merged items list, never the per-section lists.
constexpr uint32_t kDefaultSearches = 6;
constexpr uint32_t kDefaultDashboards = 50;
constexpr uint32_t kDefaultAssignments = 2;
// Each section array of the dashboards reply is cut to this many ids after all rows are read. The
// items list is cut by the request limit instead.
constexpr size_t kSectionCap = 5;

// Only the newest 200 search rows are scanned, so a larger limit cannot list distinct queries
// beyond them. Columns are read by index 0 to 3 in this order.
constexpr std::string_view kSearchesSql =
    "SELECT name, event_id, context, timestamp FROM activity_log WHERE event_type = 'search' "
    "ORDER BY timestamp DESC LIMIT 200";
// Here event_id holds the dashboard kind and context holds the record id.
constexpr std::string_view kDashboardsSql =
    "SELECT event_id, context, timestamp FROM activity_log WHERE event_type = 'dashboard_visited' "
    "ORDER BY timestamp DESC LIMIT 500";
constexpr std::string_view kAssignmentsSql =
    "SELECT event_id FROM activity_log WHERE event_type = ?1 ORDER BY timestamp DESC LIMIT 200";

// The given limit, 1 for 0, `fallback` when absent.
size_t effective_limit(std::optional<uint32_t> limit, uint32_t fallback) {
  // For example, an absent limit gives `fallback`, 0 gives 1, and 4294967295 is kept as is.
  if (!limit) return fallback;
  return *limit == 0 ? 1 : *limit;
}

std::string json_array(const std::vector<std::string>& ids) {
  return json::array_text(ids, [](const std::string& id) { return json::quote(id); });
}

// `section` views a string in the static kSections array, so it stays valid after
// get_recent_dashboards returns.
struct RecentItem {
  std::string_view section;
  std::string id;
  int64_t timestamp;
};

// Appends unless the merged list holds that section and id already.
void push_unique_recent(std::vector<RecentItem>& merged, std::string_view section,
                        const std::string& id, int64_t timestamp) {
  // This is a linear scan of every merged item, comparing section and id.
  for (const auto& item : merged)
    if (item.section == section && item.id == id) return;
  merged.push_back(RecentItem{section, id, timestamp});
}

bool contains_text(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

Result<bool> entity_exists(sqlite::Database& conn, std::string_view object, std::string_view id) {
  // Returns true when a row matches; a prepare or step error is passed up.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare("SELECT 1 FROM canonical_entities WHERE object = ?1 AND id = ?2 LIMIT 1"));
  st.bind(1, object).bind(2, id);
  return st.step();
}

Result<std::optional<std::string>> bookmark_object_type(sqlite::Database& conn,
                                                        std::string_view id) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare("SELECT data FROM canonical_entities WHERE object = 'bookmarks' AND id = ?1"));
  st.bind(1, id);
  // No bookmarks row gives an empty optional. Data that fails json::parse returns that error and
  // so fails the caller.
  TAV_TRY_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::optional<std::string>();
  TAV_TRY_ASSIGN(std::string data, sqlite::read_text(st, 0));
  TAV_TRY_ASSIGN(json::Json value, json::parse(data));
  if (!value.is_object()) return std::optional<std::string>();
  auto it = value.find("objectType");
  if (it == value.end() || !it->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

Result<json::JsonText> get_recent_searches(LibraryConnection& db,
                                           const std::optional<RecentLimitRequest>& request) {
  // An absent request and a request without a limit both give 6.
  const size_t limit = effective_limit(request ? request->limit : std::nullopt, kDefaultSearches);
  std::string out = "[";
  size_t listed = 0;
  {
    // The lock is held across the whole loop. A poisoned lock returns its error before any
    // statement runs.
    TAV_TRY_ASSIGN(auto conn, db.lock());
    TAV_TRY_ASSIGN(sqlite::Statement st, conn->prepare(kSearchesSql));
    std::unordered_set<std::string> seen;
    // `listed` counts appended items, not rows scanned, so skipped rows do not use up the limit.
    while (listed < limit) {
      auto has_row = st.step();
      // A failing step ends the list with what was collected so far rather than an error.
      if (!has_row || !*has_row) break;  // a failing step ends the list
      auto name = sqlite::read_opt_text(st, 0);
      auto event_id = sqlite::read_text(st, 1);
      auto context = sqlite::read_opt_text(st, 2);
      auto timestamp = sqlite::read_i64(st, 3);
      // A row with any column that fails to read is skipped.
      if (!name || !event_id || !context || !timestamp) continue;
      // A NULL name falls back to the event id. A name that is present but blank after trimming is
      // skipped, not replaced; for example, name "   " with id "fish" is dropped.
      const std::string query(text::trim_unicode_whitespace(*name ? **name : *event_id));
      if (query.empty()) continue;
      // Rows arrive newest first, so the newest spelling wins. For example, "  CATS " at 20 is
      // kept as "CATS" and "Cats" at 10 is dropped.
      if (!seen.insert(text::lowercase_unicode(query)).second) continue;
      // Post-increment puts a comma before every item except the first.
      if (listed++) out += ',';
      json::OrderedWriter item;
      item.string("query", query);
      if (*context)
        item.string("mode", **context);
      else
        item.null("mode");
      out += item.integer("timestamp", *timestamp).finish().text;
    }
  }
  out += ']';
  return json::JsonText{std::move(out)};
}

Result<json::JsonText> get_recent_dashboards(LibraryConnection& db,
                                             const std::optional<RecentLimitRequest>& request) {
  const size_t limit = effective_limit(request ? request->limit : std::nullopt, kDefaultDashboards);
  static constexpr std::array<std::string_view, 5> kSections = {"collections", "tags", "types",
                                                                "bookmarks", "notes"};
  enum Section { Collections, Tags, Types, Bookmarks, Notes };
  // `lists` is indexed by Section, whose order matches kSections.
  std::array<std::vector<std::string>, 5> lists;
  std::vector<RecentItem> merged;
  {
    TAV_TRY_ASSIGN(auto conn, db.lock());
    TAV_TRY_ASSIGN(sqlite::Statement st, conn->prepare(kDashboardsSql));
    // There is no early stop here: sections fill independently, so all 500 rows may be read.
    while (true) {
      auto has_row = st.step();
      if (!has_row || !*has_row) break;
      auto kind = sqlite::read_text(st, 0);
      auto context = sqlite::read_opt_text(st, 1);
      auto timestamp = sqlite::read_i64(st, 2);
      if (!kind || !context || !timestamp) continue;

      // An empty context string counts as absent.
      const bool has_context = *context && !(*context)->empty();
      Section section;
      std::string id;
      // Kinds are compared case-sensitively, so "Tag" falls through to the Types section. A
      // collection and a smart_collection with the same context are the same Collections entry.
      if (*kind == "collection" || *kind == "smart_collection" || *kind == "tag") {
        if (!has_context) continue;
        const bool tag = *kind == "tag";
        TAV_TRY_ASSIGN(bool exists, entity_exists(*conn, tag ? "tags" : "collections", **context));
        if (!exists) continue;
        section = tag ? Tags : Collections;
        id = **context;
      } else if (*kind == "note") {
        if (!has_context) continue;
        // A missing record or missing objectType gives an empty optional, which never equals
        // "note", so the row is skipped.
        TAV_TRY_ASSIGN(auto object_type, bookmark_object_type(*conn, **context));
        if (object_type != "note") continue;
        section = Notes;
        id = **context;
      } else if (*kind == "bookmark") {
        if (!has_context) continue;
        TAV_TRY_ASSIGN(auto object_type, bookmark_object_type(*conn, **context));
        // A record whose data is not a JSON object has no objectType and counts as a plain
        // bookmark if it exists.
        if (object_type == "note") continue;
        TAV_TRY_ASSIGN(bool exists, entity_exists(*conn, "bookmarks", **context));
        if (!exists) continue;
        section = Bookmarks;
        id = **context;
      } else {
        // Any other kind becomes its own type id, and the context is ignored.
        section = Types;
        id = *kind;
      }
      // The first, newest occurrence per section is kept. Repeats are dropped before the cap, so
      // the cap keeps the five newest distinct ids.
      if (contains_text(lists[section], id)) continue;
      lists[section].push_back(id);
      push_unique_recent(merged, kSections[section], id, *timestamp);
    }
  }
  json::OrderedWriter reply;
  for (size_t s = 0; s < kSections.size(); ++s) {
    // merged is built before this cut, so items can still hold ids trimmed from their section.
    if (lists[s].size() > kSectionCap) lists[s].resize(kSectionCap);
    reply.raw(kSections[s], json_array(lists[s]));
  }
  // Items stay in newest-first row order; a limit of 0 leaves one item.
  if (merged.size() > limit) merged.resize(limit);
  std::string items = json::array_text(merged, [](const RecentItem& item) {
    return json::OrderedWriter()
        .string("section", item.section)
        .string("id", item.id)
        .integer("timestamp", item.timestamp)
        .finish()
        .text;
  });
  return reply.raw("items", items).finish();
}

Result<json::JsonText> get_recent_assignments(LibraryConnection& db,
                                              const RecentAssignmentsRequest& request) {
  // The type is trimmed, then compared case-sensitively; the check happens before the lock is
  // taken.
  const std::string type(text::trim_unicode_whitespace(request.type));
  std::string_view object;
  if (type == "tag_assigned")
    object = "tags";
  else if (type == "collection_assigned")
    object = "collections";
  else
    return fail(std::string(kAssignmentTypeText));
  const size_t limit = effective_limit(request.limit, kDefaultAssignments);

  std::vector<std::string> ids;
  {
    TAV_TRY_ASSIGN(auto conn, db.lock());
    TAV_TRY_ASSIGN(sqlite::Statement st, conn->prepare(kAssignmentsSql));
    st.bind(1, type);
    std::unordered_set<std::string> seen;
    // Ids that fail the existence test do not count toward the limit.
    while (ids.size() < limit) {
      auto has_row = st.step();
      if (!has_row || !*has_row) break;
      auto event_id = sqlite::read_text(st, 0);
      if (!event_id) continue;
      // After trimming, " t2 " and "t2" are the same id.
      std::string id(text::trim_unicode_whitespace(*event_id));
      if (id.empty()) continue;
      // Remembered before the existence test: a deleted record is looked
      // up once.
      if (!seen.insert(id).second) continue;
      // A lookup error fails the whole call.
      TAV_TRY_ASSIGN(bool exists, entity_exists(*conn, object, id));
      if (exists) ids.push_back(std::move(id));
    }
  }
  return json::JsonText{json_array(ids)};
}

}  // namespace tavrenlok::activity_log
