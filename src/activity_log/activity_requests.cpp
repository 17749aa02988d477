// Request records of the activity commands: see activity_requests.h.
#include "activity_log/activity_requests.h"

#include "common/decode.h"

namespace tavrenlok::activity_log {

// Record::open receives the type name used in error texts and the accepted keys. Each
// TAV_TRY_ASSIGN returns the first failure at once, so a missing "type" or "id" fails the whole
// decode.
Result<TrackEventRequest> TrackEventRequest::decode(const json::Document& doc,
                                                    const json::Json& v) {
  TAV_TRY_ASSIGN(auto r, decode::Record::open(doc, v, "TrackEventRequest",
                                              {"type", "id", "name", "context"}));
  TrackEventRequest out;
  TAV_TRY_ASSIGN(out.type, r.text("type"));
  TAV_TRY_ASSIGN(out.id, r.text("id"));
  // Only name and context may be absent; type and id are required.
  TAV_TRY_ASSIGN(out.name, r.opt_text("name"));
  TAV_TRY_ASSIGN(out.context, r.opt_text("context"));
  return out;
}

Result<RecentLimitRequest> RecentLimitRequest::decode(const json::Document& doc,
                                                      const json::Json& v) {
  TAV_TRY_ASSIGN(auto r, decode::Record::open(doc, v, "RecentLimitRequest", {"limit"}));
  RecentLimitRequest out;
  // A limit of 0 decodes as 0. Turning it into 1 happens in the recent lists, not here.
  TAV_TRY_ASSIGN(out.limit, r.opt_u32("limit"));
  return out;
}

Result<RecentAssignmentsRequest> RecentAssignmentsRequest::decode(const json::Document& doc,
                                                                  const json::Json& v) {
  TAV_TRY_ASSIGN(auto r,
                 decode::Record::open(doc, v, "RecentAssignmentsRequest", {"type", "limit"}));
  RecentAssignmentsRequest out;
  TAV_TRY_ASSIGN(out.type, r.text("type"));
  TAV_TRY_ASSIGN(out.limit, r.opt_u32("limit"));
  return out;
}

}  // namespace tavrenlok::activity_log
