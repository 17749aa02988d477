// Activity tracking: each moment the interface reports (a search typed, a
// dashboard visited, a tag or collection assigned) becomes one row of
// activity_log in the library database. The log is local: no outbox row,
// no revision, no index or full-text work, no event.
// Thread-safety: the library lock is held only while the one statement runs.
#pragma once

#include "activity_log/activity_requests.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::activity_log {

inline constexpr std::string_view kTypeAndIdRequiredText = "type and id are required";

// {"success":true}, or the error text.
Result<json::JsonText> track_event(LibraryConnection& db, const TrackEventRequest& request);

}  // namespace tavrenlok::activity_log
