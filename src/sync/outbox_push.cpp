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

#include <chrono>
#include <map>

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "common/http.h"
#include "mutations/history_stacks.h"
#include "mutations/change_upkeep.h"
#include "mutations/index_refresh.h"
#include "mutations/operations.h"
#include "mutations/outbox_replay.h"
#include "mutations/store_access.h"
#include "sync/sync_run.h"

namespace tavrenlok::sync {

namespace {

using json::Json;

constexpr int kBatchLimit = 100;
constexpr std::string_view kOmittedText = "Server omitted transaction result";
constexpr std::string_view kInvalidText = "Invalid server transaction result";

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct BatchEntry {
  std::string mutation_id;
  Json operations;
};

Result<std::pair<std::string, std::string>> read_outbox_row(const sqlite::Statement& st) {
  for (int col = 0; col < 2; ++col) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT)
      return fail(fmt::format("Invalid column type at index {}, expected text", col));
  }
  return std::make_pair(st.column_text(0), st.column_text(1));
}

// Transaction 1: the batch, marked in flight.
Result<std::vector<BatchEntry>> take_batch(cloud_data::CanonicalDatabase& database) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto tx, sqlite::Transaction::begin(*conn));
  std::vector<std::pair<std::string, std::string>> rows;
  {
    TAV_TRY_ASSIGN(auto st, conn->prepare(
                                "SELECT mutation_id,operations FROM mutation_outbox\n"
                                "WHERE status IN ('pending','error','in-flight') ORDER BY client_seq "
                                "LIMIT 100"));
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      TAV_TRY_ASSIGN(auto r, read_outbox_row(st));
      rows.push_back(std::move(r));
    }
  }
  const int64_t now = now_seconds();
  std::vector<BatchEntry> batch;
  batch.reserve(rows.size());
  TAV_TRY_ASSIGN(auto in_flight, conn->prepare(
                                     "UPDATE mutation_outbox SET status='in-flight',updated_at=?2 "
                                     "WHERE mutation_id=?1"));
  TAV_TRY_ASSIGN(auto unreadable,
                 conn->prepare("UPDATE mutation_outbox SET status='error',retry_count=retry_count+1,"
                               "error_message=?2,updated_at=?3 WHERE mutation_id=?1"));
  for (auto& [id, text] : rows) {
    auto ops = json::parse(text);
    if (!ops) {
      TAV_TRY_STATUS(unreadable.reset());
      TAV_TRY_STATUS(unreadable.bind(1, id).bind(2, ops.error().text()).bind(3, now).run());
      continue;
    }
    TAV_TRY_STATUS(in_flight.reset());
    TAV_TRY_STATUS(in_flight.bind(1, id).bind(2, now).run());
    batch.push_back(BatchEntry{std::move(id), std::move(*ops)});
  }
  TAV_TRY_STATUS(tx.commit());
  return batch;
}

Status mark_outbox_error(cloud_data::CanonicalDatabase& database,
                         const std::vector<BatchEntry>& batch, std::string_view message) {
  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  const int64_t now = now_seconds();
  TAV_TRY_ASSIGN(auto st, conn->prepare("UPDATE mutation_outbox SET status='error',retry_count=retry_count+1,"
                                        "error_message=?2,updated_at=?3 WHERE mutation_id=?1"));
  for (const auto& entry : batch) {
    TAV_TRY_STATUS(st.reset());
    TAV_TRY_STATUS(st.bind(1, entry.mutation_id).bind(2, message).bind(3, now).run());
  }
  return {};
}

Status delete_outbox_row(sqlite::Database& conn, std::string_view mutation_id) {
  TAV_TRY_ASSIGN(auto st, conn.prepare("DELETE FROM mutation_outbox WHERE mutation_id=?1"));
  return st.bind(1, mutation_id).run();
}

Status store_last_server_time(sqlite::Database& conn, std::string_view value) {
  TAV_TRY_ASSIGN(auto st, conn.prepare("INSERT INTO canonical_metadata(key,value) VALUES (?1,?2)\n"
                                       "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  return st.bind(1, "last_server_time").bind(2, value).run();
}

Status set_row(sqlite::Database& conn, std::string_view sql, std::string_view id, int64_t now) {
  TAV_TRY_ASSIGN(auto st, conn.prepare(sql));
  return st.bind(1, id).bind(2, now).run();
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

// What the verdict adds to the run's result, kept apart until COMMIT.
struct Verdict {
  uint32_t pushed = 0;
  std::vector<Json> rejections;
  std::vector<mutations::EntityEvent> events;
  std::vector<std::string> refused;  // mutation ids whose history goes
  TargetSequence target;
};

// Transaction 2: the verdict on each batch entry.
Result<Verdict> apply_verdict(cloud_data::CanonicalDatabase& database,
                              const std::vector<BatchEntry>& batch, const Json& answer) {
  std::map<std::string, Json> results;
  if (answer.is_object()) {
    if (auto it = answer.find("results"); it != answer.end() && it->is_array()) {
      for (const Json& r : *it) {
        if (!r.is_object()) continue;
        auto id = r.find("mutationId");
        if (id == r.end() || !id->is_string()) continue;
        results.insert_or_assign(id->get<std::string>(), r);
      }
    }
  }

  TAV_TRY_ASSIGN(auto conn, database.connection.lock());
  TAV_TRY_ASSIGN(auto tx, sqlite::Transaction::begin(*conn));
  TAV_TRY_ASSIGN(auto local_epoch,
                 sqlite::query_opt_text(*conn, "SELECT value FROM canonical_metadata WHERE key=?1",
                                        "sync_epoch"));
  TAV_TRY_ASSIGN(int64_t cursor, cloud_data::read_metadata_int_or_zero(*conn, "last_applied_sync_id"));
  const int64_t now = now_seconds();

  Verdict v;
  mutations::KeySet touched;
  for (const auto& entry : batch) {
    const std::string& id = entry.mutation_id;
    auto found = results.find(id);
    if (found == results.end()) {
      TAV_TRY_STATUS(set_row(*conn,
                             "UPDATE mutation_outbox SET status='error',retry_count=retry_count+1,"
                             "error_message='Server omitted transaction result',updated_at=?2 WHERE "
                             "mutation_id=?1",
                             id, now));
      continue;
    }
    const Json& r = found->second;
    const std::string status = text_member(r, "status");
    if (status == "accepted") {
      const int64_t seq = result_seq(r);
      auto applied = r.find("alreadyApplied");
      const bool already = applied != r.end() && applied->is_boolean() && applied->get<bool>();
      const bool covered = local_epoch && *local_epoch == text_member(r, "epoch") && seq <= cursor;
      if (already || covered) {
        TAV_TRY_STATUS(delete_outbox_row(*conn, id));
      } else {
        TAV_TRY_STATUS(set_row(*conn,
                               "UPDATE mutation_outbox SET status='awaiting-packet',error_message=NULL,"
                               "updated_at=?2 WHERE mutation_id=?1",
                               id, now));
        v.target = std::max(v.target.value_or(0), seq);
      }
      if (v.pushed < UINT32_MAX) ++v.pushed;
    } else if (status == "rejected") {
      const Json error = r.contains("error") ? r["error"] : Json();
      auto member = [&](const char* key) -> const Json* {
        if (!error.is_object()) return nullptr;
        auto it = error.find(key);
        return it == error.end() ? nullptr : &*it;
      };
      const Json* retryable = member("retryable");
      if (retryable && retryable->is_boolean() && retryable->get<bool>()) {
        const Json* message = member("message");
        const std::string text =
            message && message->is_string() ? message->get<std::string>() : "Mutation rejected";
        TAV_TRY_ASSIGN(auto st, conn->prepare(
                                    "UPDATE mutation_outbox SET status='error',retry_count=retry_count+1,"
                                    "error_message=?2,updated_at=?3 WHERE mutation_id=?1"));
        TAV_TRY_STATUS(st.bind(1, id).bind(2, text).bind(3, now).run());
        continue;
      }
      TAV_TRY_ASSIGN(mutations::KeySet keys, mutations::collect_operation_keys(entry.operations));
      touched.insert(keys.begin(), keys.end());
      TAV_TRY_STATUS(delete_outbox_row(*conn, id));
      v.refused.push_back(id);
      const Json* code = member("code");
      const Json* message = member("message");
      Json rejection = Json::object();
      rejection["code"] = code ? *code : Json("MUTATION_REJECTED");
      rejection["message"] = message ? *message : Json("Mutation rejected");
      rejection["mutationId"] = id;
      v.rejections.push_back(std::move(rejection));
    } else {
      TAV_TRY_STATUS(set_row(*conn,
                             "UPDATE mutation_outbox SET status='error',retry_count=retry_count+1,"
                             "error_message='Invalid server transaction result',updated_at=?2 WHERE "
                             "mutation_id=?1",
                             id, now));
    }
  }

  if (!touched.empty()) {
    // Only the refused rows' keys (and the remaining outbox's) are rebuilt;
    // any other live row the rebuild changed is refreshed and reported too.
    TAV_TRY_ASSIGN(mutations::BeforeImages before, mutations::load_before_images(*conn, touched));
    TAV_TRY_ASSIGN(mutations::ChangedRows changed, mutations::rebuild_live_records(*conn, touched));
    for (auto& [key, previous] : changed) {
      if (!touched.insert(key).second) continue;
      std::optional<Json> data;
      if (previous) {
        TAV_TRY_ASSIGN(data, json::parse(*previous));
      }
      before.emplace(key, std::move(data));
    }
    TAV_TRY_STATUS(mutations::refresh_fts_rows(*conn, touched));
    TAV_TRY_ASSIGN(v.events, mutations::build_entity_events(*conn, touched, before));
  }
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
    if (auto marked = mark_outbox_error(database, *batch, *failure); !marked)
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
