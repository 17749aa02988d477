// The sync run, the sync_mutations command and its reply: see sync_run.h.
#include "sync/sync_run.h"

#include "auth/auth_service.h"
#include "auth/canonical_account_library.h"
#include "auth/current_user.h"
#include "cloud_data/canonical_database.h"
#include "common/decode.h"
#include "common/json_array.h"

namespace tavrenlok::sync {

// A plain prefix test; "AUTH_REQUIRED" passes because it starts with "AUTH_".
bool is_auth_error(std::string_view text) { return text.starts_with("AUTH_"); }

// Keys missing from the rejection are left out, not written as null. Any other keys are not
// copied, and the loop fixes the output order.
std::string write_rejection(const json::Json& rejection) {
  json::OrderedWriter w;
  for (const char* key : {"code", "message", "mutationId"}) {
    if (auto it = rejection.find(key); it != rejection.end()) w.value(key, *it);
  }
  return w.finish().text;
}

json::JsonText write_sync_run_result(const SyncRunResult& r) {
  // Rejections and events are serialized first and inserted as raw JSON text.
  const std::string rejections =
      json::array_text(r.rejections, [](const auto& x) { return write_rejection(x); });
  json::OrderedWriter w;
  w.integer("pushed", r.pushed)
      .integer("appliedPackets", r.applied_packets)
      .integer("pending", r.pending)
      .boolean("hasMore", r.has_more)
      .boolean("resetRequired", r.reset_required)
      .raw("events", mutations::serialize_entity_events(r.events))
      .raw("rejections", rejections);
  // Present only when the push failed with an error that is not an auth error.
  if (r.push_error) w.string("pushError", *r.push_error);
  return w.finish();
}

Result<SyncMutationsRequest> SyncMutationsRequest::decode(const json::Document& doc,
                                                          const json::Json& value) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, value, "SyncMutationsRequest", {"mode"}));
  SyncMutationsRequest out;
  TAV_TRY_ASSIGN(out.mode, rec.opt_text("mode"));
  return out;
}

namespace {

Result<uint32_t> count_outbox(cloud_data::CanonicalDatabase& database) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(int64_t n, sqlite::query_int(*conn, "SELECT COUNT(*) FROM mutation_outbox"));
  // COUNT(*) comes back as int64, so it is range-checked before being narrowed to uint32_t;
  // out-of-range values fail the run.
  if (n < 0 || n > static_cast<int64_t>(UINT32_MAX))
    return fail("out of range integral type conversion attempted");
  return static_cast<uint32_t>(n);
}

}  // namespace

boost::asio::awaitable<Result<SyncRunResult>> sync_push_run(auth::AuthService& auth,
                                                            cloud_data::CanonicalDatabase& database,
                                                            std::string mode) {
  if (auto restored = auth.restore_session(); !restored) co_return fail(restored.error());
  // The token lookup has three outcomes: a failure, no session (kAuthRequired), or a token.
  auto token = auth.current_session_token();
  if (!token) co_return fail(token.error());
  if (!*token) co_return fail(std::string(auth::kAuthRequired));
  const std::string session = **token;

  SyncRunResult result;
  // Only in reconnect mode does a pull with no target run before the push. Its failures other than
  // auth errors are dropped.
  if (mode == kReconnectMode) {
    auto first = co_await sync_pull(std::nullopt, auth, database, session, result);
    if (!first && is_auth_error(first.error().text())) co_return fail(first.error());
  }

  // If the push fails with a non-auth error, the target stays empty and the pull runs without a
  // stop sequence.
  TargetSequence target;
  auto pushed = co_await push_outbox(auth, database, session, result);
  if (pushed) {
    target = *pushed;
  } else {
    if (is_auth_error(pushed.error().text())) co_return fail(pushed.error());
    result.push_error = pushed.error().text();
  }

  // The pull runs even after a failed push.
  auto pulled = co_await sync_pull(target, auth, database, session, result);
  if (!pulled && is_auth_error(pulled.error().text())) co_return fail(pulled.error());

  // Pending is counted after the pull, so it reflects rows removed by both steps. A failure here
  // fails the whole run.
  auto pending = count_outbox(database);
  if (!pending) co_return fail(pending.error());
  result.pending = *pending;
  co_return result;
}

boost::asio::awaitable<Status> check_library_owner(auth::AuthService& auth,
                                                   cloud_data::CanonicalDatabase& database) {
  if (!auth.owner_check_pending()) co_return Status{};
  auth::CanonicalAccountLibrary library(database);
  co_return co_await auth::ensure_library_owner(auth, library);
}

boost::asio::awaitable<Result<json::JsonText>> run_sync_command(
    auth::AuthService& auth, cloud_data::CanonicalDatabase& database,
    std::optional<std::string> mode) {
  // The owner check runs before the sync lock is taken, because clearing the library takes that
  // lock itself.
  if (auto owned = co_await check_library_owner(auth, database); !owned) co_return fail(owned.error());
  // The result starts as a failure so it can be declared outside the locked block.
  Result<SyncRunResult> run = fail("");
  {
    // The lock is held for the whole run, across network waits, and released at the end of the
    // block.
    auto guard = co_await database.sync_lock.lock();
    std::string run_mode = mode.value_or("flush");
    run = co_await sync_push_run(auth, database, std::move(run_mode));
  }  // the lock goes before the reply is written
  if (!run) co_return fail(run.error());
  co_return write_sync_run_result(*run);
}

}  // namespace tavrenlok::sync
