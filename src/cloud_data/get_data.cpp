// The get_data pipeline: see get_data.h.
#include "cloud_data/get_data.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

#include "cloud_data/dashboard_order.h"
#include "cloud_data/lazy_materialization.h"
#include "cloud_data/metadata.h"
#include "cloud_data/perf.h"
#include "cloud_data/read_commands.h"
#include "cloud_data/status_mask_cache.h"
#include "common/json_array.h"
#include "common/log.h"
#include "query_engine/conditions.h"
#include "query_engine/facets.h"
#include "query_engine/filter_nodes.h"
#include "query_engine/filter_tree.h"
#include "query_engine/fts_query.h"
#include "query_engine/record_values.h"
#include "query_engine/sorting.h"
#include "query_engine/status_mask.h"
#include "query_engine/unicode.h"

namespace tavrenlok::cloud_data {

namespace {

namespace qe = query_engine;

// A promotion can replace the index between the phases; the request then
// materializes its fields again, at most this many times.
constexpr int kMaxAttempts = 3;

// Everything derived from the request alone, before any lock is taken: the table and object names,
// paging, status dashboard, the query split into a filter tree and free texts, facet and sort
// fields, and the field names the index must hold.
struct Prepared {
  std::string table;
  std::string object;
  qe::Paging paging;
  std::string dashboard;
  qe::TextQuerySplit split;
  std::vector<std::string> facet_fields;
  std::string sort_field;
  std::string sort_key;
  std::string direction;
  std::vector<std::string> requested;
};

// What the database phases hand to the index phase: the fields materialized this time with their
// durations, the dashboard's manual order, the stored revision and, only when a text search ran,
// the ids it matched.
struct DatabasePhase {
  std::vector<LazyMaterialization> lazy;
  qe::StringMap<double> dashboard_order;
  int64_t revision = 0;
  std::optional<std::vector<std::string>> text_hits;
};

Result<Prepared> prepare(const GetDataRequest& request) {
  Prepared p;
  // The table defaults to "bookmarks". "highlights" maps to the bookmarks object and is narrowed
  // later in index_phase by an objectType leaf.
  p.table = request.table_name.value_or("bookmarks");
  TAV_TRY_ASSIGN(p.object, object_for_table(p.table));
  if (p.object == "highlights") p.object = "bookmarks";
  p.paging = qe::effective_paging(request);
  p.dashboard = qe::status_dashboard(request);
  p.split = qe::extract_text_query(request.query_object ? &*request.query_object : nullptr);
  p.facet_fields = qe::effective_facet_fields(request, p.table);
  p.sort_field = qe::effective_sort_field(request);
  // "manual" is not an index field, so createdAt stands in for it in the requested names and in
  // the sort-order check. The manual positions themselves come from dashboard_order.
  p.sort_key = p.sort_field == "manual" ? "createdAt" : p.sort_field;
  p.direction = qe::effective_sort_direction(request);

  // A set, so a field named by a facet, by the sort and by a filter is requested once. Fields
  // named by the context filters count too.
  std::unordered_set<std::string> names(p.facet_fields.begin(), p.facet_fields.end());
  names.insert(p.sort_key);
  qe::collect_filter_fields(p.split.tree ? &*p.split.tree : nullptr, names);
  qe::collect_filter_fields(request.context_filters ? &*request.context_filters : nullptr, names);
  p.requested.assign(names.begin(), names.end());
  return p;
}

// Phases A and B, under the connection lock.
Result<DatabasePhase> database_phase(CanonicalDatabase& db, const GetDataRequest& request,
                                     const Prepared& p) {
  DatabasePhase out;
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    std::vector<std::string> missing;
    bool has_order = false;
    {
      // Missing fields and the sort order are checked under a short read lock, which is released
      // before materialize_fields runs.
      TAV_TRY_ASSIGN(auto index, db.query_index.read());
      missing = missing_base_fields(*index, p.object, p.requested);
      has_order = index->sort_order(p.object, qe::canonical_field_name(p.sort_key)) != nullptr;
    }
    if (!missing.empty()) {
      TAV_TRY_ASSIGN(out.lazy, materialize_fields(*conn, db.query_index, p.object, missing));
    }
    // A sort key whose values are loaded from the start (createdAt of
    // annotations, backlinks, activity) still needs its order built once;
    // without one the page would be empty while the total is not.
    if (!has_order) {
      // The index is taken for writing only when the sort order was absent. It is checked again
      // under the write lock, since another request may have built it after the read lock was
      // released.
      TAV_TRY_ASSIGN(auto index, db.query_index.write());
      if (!index->sort_order(p.object, qe::canonical_field_name(p.sort_key))) {
        index->materialize_field(p.object, p.sort_key);
        index->finish_changes();
      }
    }
    // The dashboard order is loaded only for a manual sort that names a dashboard. Otherwise
    // dashboard_order stays empty.
    if (p.sort_field == "manual" && request.dashboard_id) {
      TAV_TRY_ASSIGN(DashboardSortOrders order, load_dashboard_order(*conn, *request.dashboard_id));
      for (auto& [id, rank] : order) out.dashboard_order.emplace(id, rank);
    }
  }
  // Released and taken again: others waiting for the connection get their
  // turn between the two phases.
  TAV_TRY_ASSIGN(auto again, db.connection.lock());

  TAV_TRY_ASSIGN(std::optional<int64_t> revision, read_metadata_int(*again, "revision"));
  // A library with no stored revision reports 0.
  out.revision = revision.value_or(0);

  // The request's own search wins when it has anything besides whitespace. Otherwise the free
  // texts split out of the query are joined with single spaces: texts "cat" and "dog" search "cat
  // dog".
  std::optional<std::string> search;
  if (request.search) {
    std::string_view trimmed = qe::unicode::trim(*request.search);
    if (!trimmed.empty()) search = std::string(trimmed);
  }
  if (!search) {
    std::string joined;
    for (size_t i = 0; i < p.split.texts.size(); ++i) {
      if (i) joined += ' ';
      joined += p.split.texts[i];
    }
    if (!joined.empty()) search = std::move(joined);
  }
  TAV_TRY_ASSIGN(std::optional<int64_t> fts_dirty, read_metadata_int(*again, "fts_dirty"));
  if (search) {
    // With fts_dirty equal to 1 the rows are scanned instead of the full-text table. When no FTS
    // match query can be built from the text, text_hits stays nullopt and no text restriction
    // applies.
    if (fts_dirty == 1) {
      TAV_TRY_ASSIGN(out.text_hits, qe::scan_text_matches(*again, p.object, *search));
    } else if (auto match = qe::build_fts_match_query(*search)) {
      TAV_TRY_ASSIGN(out.text_hits, qe::search_fts_ids(*again, p.object, *match));
    }
  }
  return out;
}

// Builds a one-condition leaf in the same shape as a request filter, so the context shortcuts go
// through the ordinary leaf evaluation.
Json leaf(std::string_view field, std::string_view condition, std::string_view value) {
  Json l = Json::object();
  l["field"] = field;
  l["condition"] = condition;
  l["value"] = value;
  return l;
}

// Null for a non-object as well as for a missing key, so callers can probe any JSON value.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string ids_json(const std::vector<std::string>& ids) {
  return json::array_text(ids, [](const std::string& id) { return json::quote(id); });
}

struct Page {
  std::vector<std::string> ids;
  uint32_t total = 0;
  Json facets;
};

// Phase C, under the index read lock.
Page index_phase(const QueryIndex& index, uint64_t stamp, const GetDataRequest& request,
                 const Prepared& p, const DatabasePhase& phase) {
  const Json* tree = p.split.tree ? &*p.split.tree : nullptr;
  const Json* context = request.context_filters ? &*request.context_filters : nullptr;
  qe::FilterEvaluator eval(index, p.object, qe::today_utc_days());
  Roaring result = eval.evaluate_tree(tree);
  // A context that is a full filter tree is intersected as a tree. Otherwise a string collectionId
  // becomes a parent-is leaf and a string tagId a tags-includes leaf; anything else is intersected
  // with eval.universe().
  if (context) {
    if (qe::filter_tree_root(*context)) {
      result &= eval.evaluate_tree(context);
    } else if (const Json* c = member(*context, "collectionId"); c && c->is_string()) {
      result &= eval.evaluate_leaf(leaf("parent", "is", c->get_ref<const std::string&>()));
    } else if (const Json* t = member(*context, "tagId"); t && t->is_string()) {
      result &= eval.evaluate_leaf(leaf("tags", "includes", t->get_ref<const std::string&>()));
    } else {
      result &= eval.universe();
    }
  }
  bool highlight_section = false;
  // A query context whose location is "highlightSection" restricts the result to highlights, just
  // as the highlights table does.
  if (request.query_context) {
    const Json* location = member(*request.query_context, "location");
    highlight_section = location && location->is_string() &&
                        location->get_ref<const std::string&>() == "highlightSection";
  }
  if (p.table == "highlights" || highlight_section)
    result &= eval.evaluate_leaf(leaf("objectType", "is", "highlight"));
  // Applied only when a search ran: nullopt means no text restriction.
  if (phase.text_hits) result &= qe::documents_with_ids(index, p.object, *phase.text_hits);
  // Status masks are applied after every filter. They are looked up by the index write stamp, so
  // masks built for an earlier state of the index are not the ones used.
  result = qe::apply_status_masks(*status_masks_for(index, stamp, p.object), result, p.dashboard);

  Page page;
  // The count is clamped so that it fits in uint32_t.
  page.total = static_cast<uint32_t>(
      std::min<uint64_t>(result.cardinality(), std::numeric_limits<uint32_t>::max()));
  // Facets are counted over the whole filtered result, not over the page.
  page.facets = request.include_facets.value_or(true)
                    ? qe::compute_facets(index, result, p.facet_fields)
                    : Json::object();
  // With include_ids false the answer carries the total and facets, an empty orderedIds and no
  // ordering work.
  if (!request.include_ids.value_or(true)) return page;
  const uint32_t offset = p.paging.offset();
  // A colour target in the query tree, or failing that in the context filters, decides the order.
  // It takes precedence over both the manual sort and field sorts.
  auto by_colour = qe::colour_order(index, result, tree);
  if (!by_colour && context) by_colour = qe::colour_order(index, result, context);
  if (by_colour) {
    page.ids = qe::page_of_order(*by_colour, offset, p.paging.page_size);
  } else if (p.sort_field == "manual") {
    page.ids = qe::manual_order_page(index, p.object, result, phase.dashboard_order, offset,
                                     p.paging.page_size);
  } else {
    page.ids = qe::field_order_page(index, p.object, result, p.sort_key, p.direction, offset,
                                    p.paging.page_size);
  }
  return page;
}

}  // namespace

Result<json::JsonText> get_data(CanonicalDatabase& db, GetDataRequest request) {
  Stopwatch total_watch;
  TAV_TRY_ASSIGN(Prepared p, prepare(request));

  std::vector<LazyMaterialization> lazy;
  DatabasePhase phase;
  Page page;
  double index_ms = 0;
  // Each attempt reruns both database phases and collects the fields it materialized, so the
  // performance report lists those of every attempt. If fields are still missing once the read
  // lock is held, the attempt is retried; on attempt kMaxAttempts the page is built regardless.
  for (int attempt = 1;; ++attempt) {
    TAV_TRY_ASSIGN(phase, database_phase(db, request, p));
    for (auto& l : phase.lazy) lazy.push_back(std::move(l));
    Stopwatch index_watch;
    // Taken after database_phase has released the connection, so the index phase runs with the
    // index read lock alone.
    TAV_TRY_ASSIGN(auto guard, db.query_index.read());
    if (attempt < kMaxAttempts && !missing_base_fields(*guard, p.object, p.requested).empty())
      continue;
    page = index_phase(*guard, db.query_index.write_stamp(), request, p, phase);
    index_ms = index_watch.elapsed_ms();
    break;
  }
  const uint32_t page_size = p.paging.page_size;
  // Rounds up: a total of 25 with a page size of 10 gives 3 pages, and a total of 0 gives 0.
  const uint32_t total_pages =
      page.total == 0 ? 0 : page.total / page_size + (page.total % page_size ? 1 : 0);
  // Summed in 64 bits. nextOffset becomes null once it reaches the total: offset 20 plus 5 ids of
  // a total of 25 gives 25, hence null.
  const uint64_t next = uint64_t{p.paging.offset()} + page.ids.size();
  const double total_ms = total_watch.elapsed_ms();

  log::line("[Perf][Desktop][LiveQuery] ",
            fmt::format("{} page {}: {}ms (loaded={}, total={}, facets={})", p.table,
                        p.paging.page, one_decimal(total_ms), page.ids.size(), page.total,
                        p.facet_fields.size()));

  Json sort_info = Json::object();
  sort_info["direction"] = p.direction;
  sort_info["field"] = p.sort_field;
  Json lazy_list = Json::array();
  for (const auto& l : lazy) {
    Json e = Json::object();
    e["durationMs"] = l.duration_ms;
    e["field"] = l.field;
    lazy_list.push_back(std::move(e));
  }
  Json performance = Json::object();
  performance["indexMs"] = index_ms;
  // The object name selects the kind: "logProjection" for log_book, "core" for every other object.
  performance["kind"] = p.object == "log_book" ? "logProjection" : "core";
  performance["lazyMaterializations"] = std::move(lazy_list);
  performance["objectReadMs"] = 0;
  performance["totalMs"] = total_ms;

  // Members are written in this fixed order. orderedIds and pagination go in as preformatted JSON
  // text, and revision and queryRevision both carry the revision read in phase B.
  json::OrderedWriter w;
  w.raw("orderedIds", ids_json(page.ids))
      .integer("total", page.total)
      .value("facets", page.facets)
      .raw("pagination", fmt::format(R"({{"page":{},"pageSize":{},"totalPages":{}}})",
                                     p.paging.page, page_size, total_pages))
      .value("sortInfo", sort_info)
      .raw("highlightFields", "{}")
      .value("queryContext", request.query_context ? *request.query_context : Json())
      .integer("revision", phase.revision)
      .integer("queryRevision", phase.revision)
      .raw("nextOffset", next < page.total ? std::to_string(next) : std::string("null"))
      .value("performance", performance);
  return w.finish();
}

}  // namespace tavrenlok::cloud_data
