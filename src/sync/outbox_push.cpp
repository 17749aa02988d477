// The push step of a sync run (see sync_run.h): the outbox batch, the
// request, and the service's verdict on each mutation.
//
// Two soundness rules beyond the plain steps:
// - A row whose stored operations cannot be read is marked "error" with the
//   reader's text and left out of the batch, so one bad row never stops
//   every later push.
// - What the push reports (pushed counts, rejections, undo events) joins the
//   run's result only once the verdict's transaction has committed, and the
//   undo history of refused mutations is forgotten only then: a rolled-back
//   verdict reports nothing, and its rows are sent again by the next run.
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <map>

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "common/http.h"
#include "common/time.h"
#include "mutations/history_stacks.h"
#include "mutations/change_upkeep.h"
#include "mutations/index_refresh.h"
#include "mutations/operations.h"
#include "mutations/outbox.h"
#include "mutations/outbox_replay.h"
#include "mutations/store_access.h"
#include "sync/sync_run.h"

namespace tavrenlok::sync {

namespace {

using json::Json;
namespace outbox = mutations::outbox;

constexpr int kBatchLimit = 100;
constexpr std::string_view kOmittedText = "Server omitted transaction result";
constexpr std::string_view kInvalidText = "Invalid server transaction result";
constexpr std::string_view kRejectedText = "Mutation rejected";

struct BatchEntry {
  std::string mutation_id;
  Json operations;
};

// Transaction 1: the batch, marked in flight.
Result<std::vector<BatchEntry>> take_batch(cloud_data::CanonicalDatabase& database) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto tx, sqlite::Transaction::begin(*conn));
  TAV_TRY_ASSIGN(std::vector<outbox::SendableRow> rows, outbox::read_sendable(*conn, kBatchLimit));
  const int64_t now = time::now_seconds();
  std::vector<BatchEntry> batch;
  batch.reserve(rows.size());
  for (auto& row : rows) {
    auto ops = json::parse(row.operations);
    if (!ops) {
      TAV_TRY_STATUS(outbox::mark_failed(*conn, row.mutation_id, ops.error().text(), now));
      continue;
    }
    TAV_TRY_STATUS(outbox::mark_in_flight(*conn, row.mutation_id, now));
    batch.push_back(BatchEntry{std::move(row.mutation_id), std::move(*ops)});
  }
  TAV_TRY_STATUS(tx.commit());
  return batch;
}

Status mark_batch_failed(cloud_data::CanonicalDatabase& database,
                         const std::vector<BatchEntry>& batch, std::string_view message) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  const int64_t now = time::now_seconds();
  for (const auto& entry : batch)
    TAV_TRY_STATUS(outbox::mark_failed(*conn, entry.mutation_id, message, now));
  return {};
}

Status store_last_server_time(sqlite::Database& conn, std::string_view value) {
  TAV_TRY_ASSIGN(auto st, conn.prepare("INSERT INTO canonical_metadata(key,value) VALUES (?1,?2)\n"
                                       "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  return st.bind(1, "last_server_time").bind(2, value).run();
}

// A result's "seq": an integer in the signed 64-bit range, else 0.
int64_t result_seq(const Json& r) {
  auto it = r.find("seq");
  if (it == r.end()) return 0;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

std::string text_member(const Json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The service's answer, read: each mutation's result by id.
std::map<std::string, Json> read_results(const Json& answer) {
  std::map<std::string, Json> results;
  if (!answer.is_object()) return results;
  auto it = answer.find("results");
  if (it == answer.end() || !it->is_array()) return results;
  for (const Json& r : *it) {
    if (!r.is_object()) continue;
    auto id = r.find("mutationId");
    if (id == r.end() || !id->is_string()) continue;
    results.insert_or_assign(id->get<std::string>(), r);
  }
  return results;
}

// One mutation's refusal, read from its result's "error" object.
struct Refusal {
  bool retryable = false;
  Json code;     // the service's code, or "MUTATION_REJECTED"
  Json message;  // the service's message, or "Mutation rejected"
};

Refusal read_refusal(const Json& result) {
  const Json error = result.contains("error") ? result["error"] : Json();
  auto member = [&](const char* key) -> const Json* {
    if (!error.is_object()) return nullptr;
    auto it = error.find(key);
    return it == error.end() ? nullptr : &*it;
  };
  Refusal out;
  const Json* retryable = member("retryable");
  out.retryable = retryable && retryable->is_boolean() && retryable->get<bool>();
  const Json* code = member("code");
  const Json* message = member("message");
  out.code = code ? *code : Json("MUTATION_REJECTED");
  out.message = message ? *message : Json(kRejectedText);
  return out;
}

// What the verdict adds to the run's result, kept apart until COMMIT.
struct Verdict {
  uint32_t pushed = 0;
  std::vector<Json> rejections;
  std::vector<mutations::EntityEvent> events;
  std::vector<std::string> refused;  // mutation ids whose history goes
  TargetSequence target;
};

// What every verdict handler works with, inside transaction 2.
struct VerdictScope {
  sqlite::Database& conn;
  const std::optional<std::string>& local_epoch;
  int64_t cursor;  // the last applied change sequence
  int64_t now;
  Verdict& verdict;
  mutations::KeySet& touched;  // keys of refused rows, rebuilt after the loop
};

// Accepted: the row goes if its change is already in the confirmed copy,
// else it waits for the packet that carries it.
Status on_accepted(VerdictScope& s, const BatchEntry& entry, const Json& r) {
  const int64_t seq = result_seq(r);
  auto applied = r.find("alreadyApplied");
  const bool already = applied != r.end() && applied->is_boolean() && applied->get<bool>();
  const bool covered = s.local_epoch && *s.local_epoch == text_member(r, "epoch") && seq <= s.cursor;
  if (already || covered) {
    TAV_TRY_STATUS(outbox::remove(s.conn, entry.mutation_id));
  } else {
    TAV_TRY_STATUS(outbox::mark_awaiting_packet(s.conn, entry.mutation_id, s.now));
    s.verdict.target = std::max(s.verdict.target.value_or(0), seq);
  }
  if (s.verdict.pushed < UINT32_MAX) ++s.verdict.pushed;
  return {};
}

// Refused: a retryable refusal is tried again by the next run; a final one
// drops the row, and its records are rebuilt and reported.
Status on_rejected(VerdictScope& s, const BatchEntry& entry, const Json& r) {
  Refusal refusal = read_refusal(r);
  if (refusal.retryable) {
    const std::string text =
        refusal.message.is_string() ? refusal.message.get<std::string>() : std::string(kRejectedText);
    return outbox::mark_failed(s.conn, entry.mutation_id, text, s.now);
  }
  TAV_TRY_ASSIGN(mutations::KeySet keys, mutations::collect_operation_keys(entry.operations));
  s.touched.insert(keys.begin(), keys.end());
  TAV_TRY_STATUS(outbox::remove(s.conn, entry.mutation_id));
  s.verdict.refused.push_back(entry.mutation_id);
  Json rejection = Json::object();
  rejection["code"] = std::move(refusal.code);
  rejection["message"] = std::move(refusal.message);
  rejection["mutationId"] = entry.mutation_id;
  s.verdict.rejections.push_back(std::move(rejection));
  return {};
}

// The records the refused rows touched, rebuilt from the confirmed copy and
// the remaining outbox, with their events.
Status rebuild_refused(VerdictScope& s) {
  // Only the refused rows' keys (and the remaining outbox's) are rebuilt;
  // any other live row the rebuild changed is refreshed and reported too.
  TAV_TRY_ASSIGN(mutations::BeforeImages before, mutations::load_before_images(s.conn, s.touched));
  TAV_TRY_ASSIGN(mutations::ChangedRows changed, mutations::rebuild_live_records(s.conn, s.touched));
  for (auto& [key, previous] : changed) {
    if (!s.touched.insert(key).second) continue;
    std::optional<Json> data;
    if (previous) {
      TAV_TRY_ASSIGN(data, json::parse(*previous));
    }
    before.emplace(key, std::move(data));
  }
  TAV_TRY_STATUS(mutations::refresh_fts_rows(s.conn, s.touched));
  TAV_TRY_ASSIGN(s.verdict.events, mutations::build_entity_events(s.conn, s.touched, before));
  return {};
}

// Transaction 2: the verdict on each batch entry.
Result<Verdict> apply_verdict(cloud_data::CanonicalDatabase& database,
                              const std::vector<BatchEntry>& batch, const Json& answer) {
  const std::map<std::string, Json> results = read_results(answer);

  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto tx, sqlite::Transaction::begin(*conn));
  TAV_TRY_ASSIGN(auto local_epoch,
                 sqlite::query_opt_text(*conn, "SELECT value FROM canonical_metadata WHERE key=?1",
                                        "sync_epoch"));
  TAV_TRY_ASSIGN(int64_t cursor, cloud_data::read_metadata_int_or_zero(*conn, "last_applied_sync_id"));

  Verdict v;
  mutations::KeySet touched;
  VerdictScope scope{*conn, local_epoch, cursor, time::now_seconds(), v, touched};
  for (const auto& entry : batch) {
    auto found = results.find(entry.mutation_id);
    if (found == results.end()) {
      TAV_TRY_STATUS(outbox::mark_failed(*conn, entry.mutation_id, kOmittedText, scope.now));
      continue;
    }
    const std::string status = text_member(found->second, "status");
    if (status == "accepted") {
      TAV_TRY_STATUS(on_accepted(scope, entry, found->second));
    } else if (status == "rejected") {
      TAV_TRY_STATUS(on_rejected(scope, entry, found->second));
    } else {
      TAV_TRY_STATUS(outbox::mark_failed(*conn, entry.mutation_id, kInvalidText, scope.now));
    }
  }

  if (!touched.empty()) TAV_TRY_STATUS(rebuild_refused(scope));
  if (answer.is_object()) {
    if (auto it = answer.find("serverTime"); it != answer.end() && it->is_string())
      TAV_TRY_STATUS(store_last_server_time(*conn, it->get_ref<const std::string&>()));
  }
  TAV_TRY_STATUS(tx.commit());
  // The verdict is committed: an index that cannot follow is rebuilt
  // rather than the push reported as failed.
  if (!touched.empty()) mutations::refresh_index_after_commit(database, *conn, touched);
  return v;
}

void merge(Verdict&& v, SyncRunResult& result) {
  result.pushed = static_cast<uint32_t>(
      std::min<uint64_t>(UINT32_MAX, static_cast<uint64_t>(result.pushed) + v.pushed));
  for (auto& r : v.rejections) result.rejections.push_back(std::move(r));
  for (auto& e : v.events) result.events.push_back(std::move(e));
  for (const auto& id : v.refused) mutations::forget_mutation_history(id);
}

}  // namespace

boost::asio::awaitable<Result<TargetSequence>> push_outbox(auth::AuthService& auth,
                                                           cloud_data::CanonicalDatabase& database,
                                                           const std::string& token,
                                                           SyncRunResult& result) {
  auto batch = take_batch(database);
  if (!batch) co_return fail(batch.error());
  if (batch->empty()) co_return TargetSequence{};

  Json transactions = Json::array();
  for (const auto& entry : *batch)
    transactions.push_back(Json{{"mutationId", entry.mutation_id}, {"operations", entry.operations}});
  http::Request request = http::Request::post(auth.api_url("/sync/push"));
  request.bearer(token).json(Json{{"transactions", std::move(transactions)}});

  auto answer = co_await auth.http_client().send(std::move(request));
  std::optional<std::string> failure;
  if (!answer) {
    failure = answer.error().text();
  } else if (answer->status == 401) {
    if (auto cleared = auth.clear_rejected_session(token); !cleared) co_return fail(cleared.error());
    failure = std::string(auth::kAuthRequired);
  } else if (!answer->success()) {
    failure = "Mutation push failed: " + http::status_text(answer->status);
  }
  Json body;
  if (!failure) {
    auto parsed = http::json_body(*answer);
    if (!parsed) {
      failure = parsed.error().text();
    } else {
      body = std::move(*parsed);
    }
  }
  if (failure) {
    if (auto marked = mark_batch_failed(database, *batch, *failure); !marked)
      co_return fail(marked.error());
    co_return fail(*failure);
  }

  auto verdict = apply_verdict(database, *batch, body);
  if (!verdict) co_return fail(verdict.error());
  const TargetSequence target = verdict->target;
  merge(std::move(*verdict), result);
  co_return target;
}

}  // namespace tavrenlok::sync
