// The recent lists built from the activity log: the last distinct searches,
// the recently visited dashboards grouped by section, and the tags or
// collections assigned most recently. Each reads the newest rows of one
// event type and drops repeats; the dashboards and assignments also drop
// what no longer exists in the library. Nothing is written.
// Thread-safety: the library lock is held from the first statement to the
// last lookup of one call.
#pragma once

#include <optional>
#include <string_view>

#include "activity_log/activity_requests.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::activity_log {

inline constexpr std::string_view kAssignmentTypeText =
    "type must be tag_assigned or collection_assigned";

// A JSON array of {"query","mode","timestamp"}.
Result<json::JsonText> get_recent_searches(LibraryConnection& db,
                                           const std::optional<RecentLimitRequest>& request);
// {"collections","tags","types","bookmarks","notes","items"}.
Result<json::JsonText> get_recent_dashboards(LibraryConnection& db,
                                             const std::optional<RecentLimitRequest>& request);
// A JSON array of ids.
Result<json::JsonText> get_recent_assignments(LibraryConnection& db,
                                              const RecentAssignmentsRequest& request);

// Whether the library holds a live record of `object` with `id`.
Result<bool> entity_exists(sqlite::Database& conn, std::string_view object, std::string_view id);
// The "objectType" text of a bookmarks record; none when the record, the
// member or its text is missing. Data that is not JSON is an error.
Result<std::optional<std::string>> bookmark_object_type(sqlite::Database& conn, std::string_view id);

}  // namespace tavrenlok::activity_log
