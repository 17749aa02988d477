// One sync run: the push of at most one outbox batch to the cloud service,
// the pull of its change packets, and the count of what is left queued,
// collected in a SyncRunResult. Also the `sync_mutations` command built on
// it and the writer of its reply.
//
// Error rule of a run: a text equal to "AUTH_REQUIRED" or beginning with
// "AUTH_" ends the run; any other push failure becomes `pushError`, and any
// other pull failure is dropped (the result shows what was applied before
// it).
//
// Thread-safety: a run is one task; its caller holds the library's async
// sync lock for the whole run. The connection lock is taken only for short
// database spans, never across a network wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "mutations/entity_events.h"

namespace tavrenlok::auth {
class AuthService;
}
namespace tavrenlok::cloud_data {
class CanonicalDatabase;
}

namespace tavrenlok::sync {

struct SyncRunResult {
  uint32_t pushed = 0;
  uint32_t applied_packets = 0;
  uint32_t pending = 0;
  bool has_more = false;
  bool reset_required = false;
  std::vector<mutations::EntityEvent> events;
  std::vector<json::Json> rejections;  // SyncRejection objects
  std::optional<std::string> push_error;
};

// A server sequence number at which a pull may stop.
using TargetSequence = std::optional<int64_t>;

inline constexpr std::string_view kReconnectMode = "reconnect";

// True for "AUTH_REQUIRED" and every text beginning with "AUTH_".
bool is_auth_error(std::string_view text);

// The reply object: pushed, appliedPackets, pending, hasMore,
// resetRequired, events, rejections, then pushError when there is one.
json::JsonText write_sync_run_result(const SyncRunResult& result);

// {"code","message","mutationId"} in that order.
std::string write_rejection(const json::Json& rejection);

// The run; the caller holds `database`'s sync lock. Mode "reconnect" (byte
// for byte) pulls once before the push.
boost::asio::awaitable<Result<SyncRunResult>> sync_push_run(auth::AuthService& auth,
                                                            cloud_data::CanonicalDatabase& database,
                                                            std::string mode);

// The push step: takes up to 100 outbox rows, sends them, applies the
// verdicts. Answers the target sequence for the pull.
boost::asio::awaitable<Result<TargetSequence>> push_outbox(auth::AuthService& auth,
                                                           cloud_data::CanonicalDatabase& database,
                                                           const std::string& token,
                                                           SyncRunResult& result);

// The pull step: pages of change packets after the local cursor, applied
// page by page.
boost::asio::awaitable<Status> sync_pull(TargetSequence target, auth::AuthService& auth,
                                         cloud_data::CanonicalDatabase& database,
                                         const std::string& token, SyncRunResult& result);

// After a sign-in, the library must be the signed-in user's before any
// push or pull: when another user's library is found it is emptied first.
// Takes the sync lock itself when it clears, so callers run it before they
// take that lock.
boost::asio::awaitable<Status> check_library_owner(auth::AuthService& auth,
                                                   cloud_data::CanonicalDatabase& database);

// The command: checks the library's owner, waits for the sync lock, runs,
// releases the lock before the reply is written. `mode` defaults to "flush".
boost::asio::awaitable<Result<json::JsonText>> run_sync_command(
    auth::AuthService& auth, cloud_data::CanonicalDatabase& database,
    std::optional<std::string> mode);

// The command's request record: {"mode": optional text}.
struct SyncMutationsRequest {
  std::optional<std::string> mode;
  static Result<SyncMutationsRequest> decode(const json::Document& doc, const json::Json& value);
};

}  // namespace tavrenlok::sync
