// The pull step of a sync run (see sync_run.h): pages of change packets
// after the local cursor, each checked for holes and applied in one
// transaction by the server batch apply. The cursor is kept in memory from
// page to page; the caller's sync lock keeps every other writer of it away.
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "common/http.h"
#include "common/text.h"
#include "mutations/server_batch.h"
#include "mutations/store_access.h"
#include "sync/sync_run.h"

namespace tavrenlok::sync {

namespace {

using json::Json;

// Per call: at most 10 requests. Once 5000 packets are applied while the service still has more,
// the pull stops and reports has_more. Each page asks for up to 1000 packets, sent as text in the
// query.
constexpr int kMaxRequests = 10;
constexpr uint64_t kPacketBudget = 5000;
constexpr std::string_view kPageSize = "1000";

// A missing or empty epoch means there is no confirmed copy to continue from. last_applied is 0
// when its metadata row is absent.
struct Cursor {
  std::optional<std::string> epoch;
  int64_t last_applied = 0;
};

Result<Cursor> read_cursor(cloud_data::CanonicalDatabase& database) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  Cursor c;
  TAV_TRY_ASSIGN(c.epoch, sqlite::query_opt_text(*conn, "SELECT value FROM canonical_metadata WHERE key=?1",
                                                 "sync_epoch"));
  TAV_TRY_ASSIGN(c.last_applied, cloud_data::read_metadata_int_or_zero(*conn, "last_applied_sync_id"));
  return c;
}

Status store_server_time(cloud_data::CanonicalDatabase& database, std::string_view value) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto st, conn->prepare("INSERT INTO canonical_metadata(key,value) VALUES (?1,?2)\n"
                                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  return st.bind(1, "last_server_time").bind(2, value).run();
}

// Only a JSON boolean true counts; a string "true" or the number 1 reads as false.
bool literal_true(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

// Accepts only integers that fit in int64_t. An unsigned value above INT64_MAX, a float, a string
// or a missing key gives nullopt.
std::optional<int64_t> integer_member(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

// For example, cursor 43 and head 45 give "SYNC_SERVER_GAP:43:45".
std::string gap_text(int64_t cursor, int64_t head) {
  return "SYNC_SERVER_GAP:" + std::to_string(cursor) + ":" + std::to_string(head);
}

}  // namespace

boost::asio::awaitable<Status> sync_pull(TargetSequence target, auth::AuthService& auth,
                                         cloud_data::CanonicalDatabase& database,
                                         const std::string& token, SyncRunResult& result) {
  auto start = read_cursor(database);
  if (!start) co_return fail(start.error());
  // The reset is reported as success, before any request is made.
  if (!start->epoch || start->epoch->empty()) {
    result.reset_required = true;
    co_return Status{};
  }
  const std::string epoch = *start->epoch;
  int64_t cursor = start->last_applied;
  uint64_t applied = 0;

  // The count is checked before sending, so the 10th request is the last; the next pass returns
  // with has_more set.
  for (int requests = 0;; ++requests) {
    if (requests >= kMaxRequests) {
      result.has_more = true;
      co_return Status{};
    }
    const std::string url = auth.api_url("/sync/pull") + "?epoch=" + text::form_urlencode(epoch) +
                            "&after_seq=" + std::to_string(cursor) +
                            "&limit=" + std::string(kPageSize);
    http::Request request = http::Request::get(url);
    request.bearer(token);
    auto answer = co_await auth.http_client().send(std::move(request));
    if (!answer) co_return fail(answer.error());
    // A rejected session is cleared for this token before failing with auth::kAuthRequired. A
    // failure to clear it takes precedence.
    if (answer->status == 401) {
      if (auto cleared = auth.clear_rejected_session(token); !cleared) co_return fail(cleared.error());
      co_return fail(std::string(auth::kAuthRequired));
    }
    if (!answer->success()) co_return fail("Sync pull failed: " + http::status_text(answer->status));
    auto parsed = http::json_body(*answer);
    if (!parsed) co_return fail(parsed.error());
    const Json& body = *parsed;

    // A body that is not an object, resetRequired literally true, or an epoch that is missing, not
    // a string or different from the local one, all demand a reset. Nothing on the page is applied
    // and the cursor stays.
    const bool reset = !body.is_object() || literal_true(body, "resetRequired") || [&] {
      auto it = body.find("epoch");
      return it == body.end() || !it->is_string() || it->get_ref<const std::string&>() != epoch;
    }();
    if (reset) {
      result.reset_required = true;
      co_return Status{};
    }

    std::vector<Json> packets;
    if (auto it = body.find("packets"); it != body.end() && it->is_array())
      packets.assign(it->begin(), it->end());
    // Packet i must carry seq cursor+i+1, checked before anything is applied. With cursor 41,
    // packets 43 and 44 fail at i=0 with "SYNC_GAP:41". An empty or non-object packet fails the
    // same way.
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Json& p = packets[i];
      const auto seq = p.is_object() && !p.empty() ? integer_member(p, "seq") : std::nullopt;
      // cursor + i + 1 cannot overflow while seq fits: compare by difference.
      if (!seq || *seq <= cursor || static_cast<uint64_t>(*seq - cursor) != i + 1)
        co_return fail("SYNC_GAP:" + std::to_string(cursor));
    }

    auto events = mutations::apply_sync_packets(database, packets);
    if (!events) co_return fail(events.error());
    for (auto& e : *events) result.events.push_back(std::move(e));
    // The check above guarantees that the last packet has a readable seq, which becomes the new
    // cursor.
    if (!packets.empty()) cursor = *integer_member(packets.back(), "seq");
    applied += packets.size();
    // Saturating add: at 4294967295, adding 2 packets leaves the count at 4294967295.
    result.applied_packets = static_cast<uint32_t>(std::min<uint64_t>(
        std::numeric_limits<uint32_t>::max(),
        static_cast<uint64_t>(result.applied_packets) + packets.size()));

    const bool has_more = literal_true(body, "hasMore");
    // A missing headSeq defaults to the cursor, so on its own it never reports a gap.
    const int64_t head = integer_member(body, "headSeq").value_or(cursor);
    // An empty page that still promises more cannot move the cursor. For example, cursor 41 with
    // head 50 fails as "SYNC_SERVER_GAP:41:50".
    if (packets.empty() && has_more) co_return fail(gap_text(cursor, head));
    // serverTime is stored only when it is a string; a number such as 12 is ignored.
    if (auto it = body.find("serverTime"); it != body.end() && it->is_string()) {
      if (auto s = store_server_time(database, it->get_ref<const std::string&>()); !s)
        co_return fail(s.error());
    }

    // The target is checked only after a request, so a target already passed still costs one
    // request. Reaching it stops the pull even when more is promised; the service's hasMore is
    // passed on.
    if (target && cursor >= *target) {
      if (cursor < head && !has_more) co_return fail(gap_text(cursor, head));
      result.has_more = has_more;
      co_return Status{};
    }
    if (has_more) {
      // The budget is checked after each full page. With pages of up to 1000, the total can pass
      // 5000; for example, 4999 + 1000 stops at 5999.
      if (applied >= kPacketBudget) {
        result.has_more = true;
        co_return Status{};
      }
      continue;
    }
    // No more promised: success once the cursor has reached head. Otherwise, for example packets
    // 42–43 with head 45, the result is "SYNC_SERVER_GAP:43:45".
    if (cursor >= head) {
      result.has_more = false;
      co_return Status{};
    }
    co_return fail(gap_text(cursor, head));
  }
}

}  // namespace tavrenlok::sync
