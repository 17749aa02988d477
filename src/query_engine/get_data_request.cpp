// get_data request reading: see get_data_request.h.
#include "query_engine/get_data_request.h"

#include <limits>
#include <string_view>

namespace tavrenlok::query_engine {

namespace {

// A nested request record given as a member: absent or null is not given.
template <typename R>
Result<std::optional<R>> opt_record(const decode::Record& r, std::string_view field) {
  // A present member goes through the nested type's own decode, and its failure fails the whole
  // request.
  const Json* v = r.get(field);
  if (!v) return std::optional<R>();
  TAV_TRY_ASSIGN(R value, R::decode(r.document(), *v));
  return std::optional<R>(std::move(value));
}

}  // namespace

Result<SortOptions> SortOptions::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(decode::Record r, decode::Record::open(doc, v, "SortOptions", {"field", "direction"}));
  SortOptions s;
  TAV_TRY_ASSIGN(s.field, r.opt_text("field"));
  TAV_TRY_ASSIGN(s.direction, r.opt_text("direction"));
  return s;
}

Result<PaginationOptions> PaginationOptions::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(decode::Record r,
                 decode::Record::open(doc, v, "PaginationOptions", {"page", "pageSize"}));
  PaginationOptions p;
  TAV_TRY_ASSIGN(p.page, r.opt_u32("page"));
  TAV_TRY_ASSIGN(p.page_size, r.opt_u32("pageSize"));
  return p;
}

Result<GetDataRequest> GetDataRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(decode::Record r,
                 decode::Record::open(doc, v, "GetDataRequest",
                                      {"tableName", "search", "queryObject", "contextFilters",
                                       "sortOptions", "paginationOptions", "queryContext",
                                       "includeFacets", "includeIds", "facetFields", "dashboardId",
                                       "dashboardContext"}));
  GetDataRequest q;
  TAV_TRY_ASSIGN(q.table_name, r.opt_text("tableName"));
  TAV_TRY_ASSIGN(q.search, r.opt_text("search"));
  // The three raw JSON members are kept without type checks, so they cannot fail here;
  // status_dashboard reads queryContext only when it is an object.
  q.query_object = r.opt_value("queryObject");
  q.context_filters = r.opt_value("contextFilters");
  TAV_TRY_ASSIGN(q.sort_options, opt_record<SortOptions>(r, "sortOptions"));
  TAV_TRY_ASSIGN(q.pagination_options, opt_record<PaginationOptions>(r, "paginationOptions"));
  q.query_context = r.opt_value("queryContext");
  TAV_TRY_ASSIGN(q.include_facets, r.opt_boolean("includeFacets"));
  TAV_TRY_ASSIGN(q.include_ids, r.opt_boolean("includeIds"));
  TAV_TRY_ASSIGN(q.facet_fields, r.opt_texts("facetFields"));
  TAV_TRY_ASSIGN(q.dashboard_id, r.opt_text("dashboardId"));
  TAV_TRY_ASSIGN(q.dashboard_context, r.opt_text("dashboardContext"));
  return q;
}

uint32_t Paging::offset() const {
  // The product is formed in 64 bits, so it cannot overflow before the cap. Page 3 with size 50
  // gives 100; page 500000 with size 10000 gives 4999990000, capped at 4294967295.
  uint64_t off = static_cast<uint64_t>(page - 1) * page_size;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(off > kMax ? kMax : off);
}

Paging effective_paging(const GetDataRequest& request) {
  Paging p;
  // Without paginationOptions, page 1 and size 50 apply; when it is present, each member is
  // defaulted or clamped on its own.
  if (!request.pagination_options) return p;
  const PaginationOptions& o = *request.pagination_options;
  // A missing page or page 0 becomes 1.
  p.page = (!o.page || *o.page == 0) ? 1 : *o.page;
  // A missing size gives 50, but an explicit 0 gives 1. Sizes above 10000 are cut, so 20000
  // becomes 10000.
  if (!o.page_size) p.page_size = 50;
  else if (*o.page_size == 0) p.page_size = 1;
  else if (*o.page_size > 10000) p.page_size = 10000;
  else p.page_size = *o.page_size;
  return p;
}

std::string effective_sort_field(const GetDataRequest& request) {
  // The loop strips repeats, so "title_sort_sort" becomes "title" and "_sort" alone becomes empty.
  std::string field = "createdAt";
  if (request.sort_options && request.sort_options->field) field = *request.sort_options->field;
  static constexpr std::string_view kSuffix = "_sort";
  while (field.size() >= kSuffix.size() &&
         std::string_view(field).substr(field.size() - kSuffix.size()) == kSuffix)
    field.resize(field.size() - kSuffix.size());
  return field;
}

std::string effective_sort_direction(const GetDataRequest& request) {
  // The direction is returned as given, without checking its value.
  if (request.sort_options && request.sort_options->direction)
    return *request.sort_options->direction;
  return "desc";
}

std::vector<std::string> effective_facet_fields(const GetDataRequest& request,
                                                const std::string& table_name) {
  // A given facetFields wins even when empty, so an empty list turns the defaults off.
  if (request.facet_fields) return *request.facet_fields;
  if (table_name == "bookmarks" || table_name == "highlights")
    return {"parent",     "tags",   "domain",         "type",          "objectType",
            "color",      "rating", "status",         "readStatus",    "isFavorite",
            "withHighlights", "withBacklinks", "withoutTags"};
  return {};
}

std::string status_dashboard(const GetDataRequest& request) {
  // A "dashboard" member that is not a string falls through to dashboardContext, while an empty
  // string found here still wins.
  if (request.query_context && request.query_context->is_object()) {
    auto it = request.query_context->find("dashboard");
    if (it != request.query_context->end() && it->is_string()) return it->get<std::string>();
  }
  if (request.dashboard_context) return *request.dashboard_context;
  return "";
}

}  // namespace tavrenlok::query_engine
