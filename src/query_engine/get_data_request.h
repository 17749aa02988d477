// The get_data request record and the effective values the pipeline reads
// from it (table, paging, sort, facet fields, dashboards).
//
// Reading is strict: a repeated member or a member of another JSON type
// fails with the reader's description; missing and null members are not
// given; other members are ignored. Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/decode.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::query_engine {

using json::Json;

struct SortOptions {
  std::optional<std::string> field;
  std::optional<std::string> direction;
  static Result<SortOptions> decode(const json::Document& doc, const Json& v);
};

struct PaginationOptions {
  std::optional<uint32_t> page;
  std::optional<uint32_t> page_size;
  static Result<PaginationOptions> decode(const json::Document& doc, const Json& v);
};

struct GetDataRequest {
  std::optional<std::string> table_name;
  std::optional<std::string> search;
  std::optional<Json> query_object;
  std::optional<Json> context_filters;
  std::optional<SortOptions> sort_options;
  std::optional<PaginationOptions> pagination_options;
  std::optional<Json> query_context;
  std::optional<bool> include_facets;
  std::optional<bool> include_ids;
  std::optional<std::vector<std::string>> facet_fields;
  std::optional<std::string> dashboard_id;
  std::optional<std::string> dashboard_context;

  static Result<GetDataRequest> decode(const json::Document& doc, const Json& v);
};

// Page (at least 1) and page size (1 to 10000).
struct Paging {
  uint32_t page = 1;
  uint32_t page_size = 50;
  // (page - 1) * page size, stopping at 4294967295.
  uint32_t offset() const;
};
Paging effective_paging(const GetDataRequest& request);

// The sort field with every trailing "_sort" removed ("createdAt" when not
// given), and the direction ("desc" when not given).
std::string effective_sort_field(const GetDataRequest& request);
std::string effective_sort_direction(const GetDataRequest& request);

// `facetFields` when given; else the thirteen defaults for "bookmarks" and
// "highlights"; else none.
std::vector<std::string> effective_facet_fields(const GetDataRequest& request,
                                                const std::string& table_name);

// The `dashboard` text of an object `queryContext`, else `dashboardContext`,
// else the empty text.
std::string status_dashboard(const GetDataRequest& request);

}  // namespace tavrenlok::query_engine
