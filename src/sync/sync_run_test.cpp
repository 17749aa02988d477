// The sync run against the fake service: its variants and their requests,
// the session rule, the push's verdict table, the reply text, and the pull
// as a step of the run.
#include "sync/sync_run.h"

#include <gtest/gtest.h>

#include "sync/sync_test_support.h"

namespace tavrenlok::sync {
namespace {

using namespace mutations;

using fake_cloud::Response;
using fixture::create_op;
using json::Json;

// Runs the sync push against the fake cloud server from the fixture and checks the requests it
// sent, its result or reply, and the outbox rows. Each test sets the cursor, queues rows with
// local_change and may script server answers. It then runs either the bare push run under the
// database's sync lock (run_mode) or the whole command (command). The server's request log grows
// across runs unless clear_requests empties it, so request_paths covers everything since setup.
class SyncRunTest : public fixture::SyncTest {
 protected:
  // Returns the structured SyncRunResult, so tests can read fields such as pushed, pending and
  // rejections instead of parsing reply text.
  Result<SyncRunResult> run_mode(std::string mode) {
    return run([](auth::AuthService& a, cloud_data::CanonicalDatabase& d,
                  std::string m) -> boost::asio::awaitable<Result<SyncRunResult>> {
      // The guard lives until co_return has finished awaiting sync_push_run, so the lock covers
      // the whole push run.
      auto guard = co_await d.sync_lock.lock();
      co_return co_await sync_push_run(a, d, std::move(m));
    }(*auth, db(), std::move(mode)));
  }
  // Goes through run_sync_command and returns its JSON reply text. Passing nullopt gives the
  // command no mode at all.
  Result<json::JsonText> command(std::optional<std::string> mode) {
    return run(run_sync_command(*auth, db(), std::move(mode)));
  }
};

// Only the exact mode "reconnect" puts a catch-up pull before the push. "Reconnect" differs in
// case and gets the same two requests as "flush" or an empty mode.
TEST_F(SyncRunTest, ModeDecidesWhetherACatchUpPullComesFirst) {
  set_cursor("epoch-1", 0);
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"reconnect", {"GET /api/sync/pull", "POST /api/sync/push", "GET /api/sync/pull"}},
      {"flush", {"POST /api/sync/push", "GET /api/sync/pull"}},
      {"Reconnect", {"POST /api/sync/push", "GET /api/sync/pull"}},
      {"", {"POST /api/sync/push", "GET /api/sync/pull"}},
  };
  int n = 0;
  for (const auto& [mode, expected] : cases) {
    ++n;
    // Each case queues a fresh row with a distinct mutation and record id (m1/t1, m2/t2, ...), so
    // every run has something to push; an empty outbox would send no push at all.
    local_change("m" + std::to_string(n), create_op("tags", "t" + std::to_string(n), "x"));
    // Without this, request_paths would also list the requests of earlier cases.
    server.clear_requests();
    auto r = run_mode(mode);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(request_paths(), expected) << mode;
  }
}

// The missing session is detected before any request, and the row is left untouched: it stays
// pending, with no error recorded.
TEST_F(SyncRunTest, SignedOutFailsBeforeAnyRequest) {
  local_change("m1", create_op("tags", "t1", "x"));
  ASSERT_TRUE(auth->clear_session());
  auto r = command(std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "AUTH_REQUIRED");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(outbox()[0].status, "pending");
}

// A 401 on the push ends the run with AUTH_REQUIRED, sends no pull and clears the stored session.
// It also counts one failed attempt on the row.
TEST_F(SyncRunTest, PushAnswered401EndsTheRunWithoutAPull) {
  set_cursor("epoch-1", 0);
  local_change("m1", create_op("tags", "t1", "x"));
  server.script("POST", "/api/sync/push", Response::json(401, Json{{"message", "no"}}));
  auto r = command("flush");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "AUTH_REQUIRED");
  EXPECT_EQ(request_paths(), std::vector<std::string>{"POST /api/sync/push"});
  // The outer value is the lookup's result; the inner optional is empty because the 401 removed
  // the token.
  EXPECT_FALSE(auth->current_session_token()->has_value());
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].retry_count, 1);
  EXPECT_EQ(rows[0].error, "AUTH_REQUIRED");
}

// A 5xx push does not fail the command: the failure text goes into pushError and onto the row. The
// pull still applies the queued remote packet, and the unsent row still counts as pending (1).
TEST_F(SyncRunTest, FailedPushIsReportedAndThePullStillApplies) {
  set_cursor("epoch-1", 0);
  local_change("m1", create_op("tags", "t1", "x"));
  fake_cloud::append_packet(server, json::parse(create_op("tags", "remote", "r")).value());
  server.script("POST", "/api/sync/push", Response::json(503, Json::object()));
  auto r = command("flush");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto reply = json::parse(r->text).value();
  EXPECT_EQ(reply["pushError"], "Mutation push failed: 503 Service Unavailable");
  EXPECT_EQ(reply["appliedPackets"], 1);
  EXPECT_EQ(reply["pending"], 1);
  EXPECT_TRUE(live("tags", "remote").has_value());
  EXPECT_EQ(outbox()[0].error, "Mutation push failed: 503 Service Unavailable");
}

// The exact text pins the reply's member order. The two lists stay present as [] when empty, and
// pushError is absent when nothing failed.
TEST_F(SyncRunTest, ReplyKeepsItsMemberOrderAndEmptyLists) {
  set_cursor("epoch-1", 0);
  auto r = command(std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->text,
            R"({"pushed":0,"appliedPackets":0,"pending":0,"hasMore":false,"resetRequired":false,)"
            R"("events":[],"rejections":[]})");
  // An empty outbox sends no push.
  EXPECT_EQ(request_paths(), std::vector<std::string>{"GET /api/sync/pull"});
}

// The push succeeded, but the pull's body is cut short, so no packet confirms the row. The command
// still succeeds and the row waits in awaiting-packet.
TEST_F(SyncRunTest, PullNetworkFailureIsDroppedAfterAGoodPush) {
  set_cursor("epoch-1", 0);
  local_change("m1", create_op("tags", "t1", "x"));
  // An answer cut off mid-body (a dropped connection before the head would
  // be retried by the HTTP client on a reused connection).
  Response cut = Response::json(200, Json{{"epoch", "epoch-1"}, {"packets", Json::array()}});
  cut.cut_after = 5;
  server.script("GET", "/api/sync/pull", cut);
  auto r = command("flush");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto reply = json::parse(r->text).value();
  EXPECT_EQ(reply["pushed"], 1);
  EXPECT_FALSE(reply.contains("pushError"));
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].status, "awaiting-packet");
}

// With 150 rows queued, one run sends a single push of the first 100 in client_seq order. The
// remaining 50 stay pending for a later run.
TEST_F(SyncRunTest, OneRunPushesTheFirstHundredRowsReEncoded) {
  set_cursor("epoch-1", 0);
  // Ids start at 1000 so every id has four digits; the first and hundredth pushed rows are then
  // m1000 and m1099.
  for (int i = 0; i < 150; ++i) {
    local_change("m" + std::to_string(1000 + i),
                 R"([ {"records":[{"title":"x","_id":"t)" + std::to_string(i) +
                     R"("}], "object":"tags", "kind":"create"} ])");
  }
  {
    // The server model is changed under its own mutex.
    std::lock_guard lk(server.model().mutex);
    server.model().sync.announce = false;
  }
  auto r = run_mode("flush");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto pushes = server.requests("POST", "/api/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  Json body = pushes[0].json();
  ASSERT_EQ(body["transactions"].size(), 100u);
  EXPECT_EQ(body["transactions"][0]["mutationId"], "m1000");
  EXPECT_EQ(body["transactions"][99]["mutationId"], "m1099");
  // The stored text listed records, object, kind with spaces. The pushed body instead has the
  // members in alphabetical order (kind, object, records; _id before title) and no whitespace, so
  // operations are re-encoded rather than sent verbatim.
  EXPECT_NE(pushes[0].body.find(
                R"({"mutationId":"m1000","operations":[{"kind":"create","object":"tags","records":[{"_id":"t0","title":"x"}]}]})"),
            std::string::npos);
  // The pull of the same run applied the 100 packets, which confirmed them.
  EXPECT_EQ(r->pushed, 100u);
  EXPECT_EQ(r->applied_packets, 100u);
  // 150 queued minus 100 pushed and confirmed leaves 50.
  EXPECT_EQ(r->pending, 50u);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 50u);
  for (const auto& row : rows) EXPECT_EQ(row.status, "pending");
}

// The verdict on each batch row, from one scripted answer.
TEST_F(SyncRunTest, PushVerdictTable) {
  // The cursor is epoch-1 at 10. An accepted result is settled when alreadyApplied is set
  // ("applied", seq 50) or when its seq in epoch-1 is at most 10 ("covered"). Seq 12 in epoch-1
  // and any seq in epoch-0 wait for a packet, whatever the number (3 and 7 both wait).
  set_cursor("epoch-1", 10);
  const char* ids[] = {"applied", "covered", "other-epoch", "await7", "await12", "missing",
                       "caps",    "retry",   "retry-msg",   "final",  "final-yes"};
  int n = 0;
  for (const char* id : ids) {
    ++n;
    local_change(id, create_op("tags", "t" + std::to_string(n), "x"));
  }
  // The answer also tests bad entries. "missing" gets no result at all. "caps" has an upper-case
  // status, which counts as invalid, so status matching is case-sensitive. "final-yes" gives
  // retryable as the string "yes", which does not make it retryable. A non-object entry and a
  // result for an unqueued id affect no row.
  Json results = Json::array({
      {{"mutationId", "applied"}, {"status", "accepted"}, {"seq", 50}, {"alreadyApplied", true}},
      {{"mutationId", "covered"}, {"status", "accepted"}, {"seq", 10}, {"epoch", "epoch-1"}},
      {{"mutationId", "other-epoch"}, {"status", "accepted"}, {"seq", 3}, {"epoch", "epoch-0"}},
      {{"mutationId", "await7"}, {"status", "accepted"}, {"seq", 7}, {"epoch", "epoch-0"}},
      {{"mutationId", "await12"}, {"status", "accepted"}, {"seq", 12}, {"epoch", "epoch-1"}},
      {{"mutationId", "caps"}, {"status", "ACCEPTED"}},
      {{"mutationId", "retry"}, {"status", "rejected"}, {"error", {{"retryable", true}}}},
      {{"mutationId", "retry-msg"},
       {"status", "rejected"},
       {"error", {{"retryable", true}, {"message", "busy"}}}},
      {{"mutationId", "final"}, {"status", "rejected"}},
      {{"mutationId", "final-yes"},
       {"status", "rejected"},
       {"error", {{"code", 7}, {"message", "no"}, {"retryable", "yes"}}}},
      "not an object",
      {{"mutationId", "unknown"}, {"status", "accepted"}, {"seq", 99}},
  });
  server.script("POST", "/api/sync/push",
                Response::json(200, Json{{"results", results}, {"serverTime", "T1"}}));
  // The pull fails, so no packet can confirm the awaiting rows; they stay as the push left them.
  server.script("GET", "/api/sync/pull", Response::json(500, Json::object()));

  auto r = run_mode("flush");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Five accepted results: applied, covered, other-epoch, await7 and await12. The invalid "caps"
  // is not counted.
  EXPECT_EQ(r->pushed, 5u);
  ASSERT_EQ(r->rejections.size(), 2u);
  // A final rejection with no error object gets the default code and message. When an error is
  // given, its code is copied as-is, even as the number 7.
  EXPECT_EQ(write_rejection(r->rejections[0]),
            R"({"code":"MUTATION_REJECTED","message":"Mutation rejected","mutationId":"final"})");
  EXPECT_EQ(write_rejection(r->rejections[1]), R"({"code":7,"message":"no","mutationId":"final-yes"})");
  EXPECT_EQ(metadata("last_server_time"), "T1");

  std::map<std::string, fixture::OutboxRow> by_id;
  for (auto& row : outbox()) by_id[row.id] = row;
  EXPECT_FALSE(by_id.contains("applied"));
  EXPECT_FALSE(by_id.contains("covered"));
  EXPECT_FALSE(by_id.contains("final"));
  EXPECT_FALSE(by_id.contains("final-yes"));
  EXPECT_EQ(by_id["other-epoch"].status, "awaiting-packet");
  EXPECT_EQ(by_id["await7"].status, "awaiting-packet");
  EXPECT_EQ(by_id["await12"].status, "awaiting-packet");
  EXPECT_FALSE(by_id["await12"].error.has_value());
  // Each failure that can be retried keeps its row as error with one attempt. The text comes from
  // the server's message when there is one ("busy"), otherwise a fixed text.
  const std::pair<const char*, const char*> errors[] = {
      {"missing", "Server omitted transaction result"},
      {"caps", "Invalid server transaction result"},
      {"retry", "Mutation rejected"},
      {"retry-msg", "busy"},
  };
  for (const auto& [id, text] : errors) {
    EXPECT_EQ(by_id[id].status, "error") << id;
    EXPECT_EQ(by_id[id].retry_count, 1) << id;
    EXPECT_EQ(by_id[id].error, text) << id;
  }
}

// push_outbox returns the highest seq among accepted results that still await a packet. Here a is
// 7 and b is 12, so the target is 12. It is called directly with the fixture's token.
TEST_F(SyncRunTest, PushTargetIsTheGreatestAwaitedSequence) {
  set_cursor("epoch-1", 0);
  local_change("a", create_op("tags", "a", "x"));
  local_change("b", create_op("tags", "b", "x"));
  server.script("POST", "/api/sync/push",
                Response::json(200, Json{{"results",
                                          {{{"mutationId", "a"}, {"status", "accepted"}, {"seq", 7}},
                                           {{"mutationId", "b"}, {"status", "accepted"}, {"seq", 12}}}}}));
  SyncRunResult result;
  auto target = run([](auth::AuthService& a, cloud_data::CanonicalDatabase& d, std::string t,
                       SyncRunResult& r) -> boost::asio::awaitable<Result<TargetSequence>> {
    co_return co_await push_outbox(a, d, t, r);
  }(*auth, db(), token, result));
  ASSERT_TRUE(target.has_value()) << target.error().text();
  EXPECT_EQ(*target, 12);
}

// The scripted refusal makes "refuse" final. Its create is undone locally, which shows as an
// ENTITY_DELETED event and removes the record from the live table and the full-text table. "keep"
// is unaffected.
TEST_F(SyncRunTest, FinalRefusalUndoesTheChangeAndKeepsOthers) {
  set_cursor("epoch-1", 0);
  local_change("keep", create_op("tags", "kept", "k"));
  local_change("refuse", create_op("tags", "gone", "g"));
  {
    std::lock_guard lk(server.model().mutex);
    server.model().sync.refusals["refuse"] = Json{{"code", "DENIED"}, {"message", "not allowed"}};
    server.model().sync.announce = false;
  }
  auto r = command("flush");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto reply = json::parse(r->text).value();
  ASSERT_EQ(reply["rejections"].size(), 1u);
  EXPECT_EQ(reply["rejections"][0]["mutationId"], "refuse");
  bool deleted_event = false;
  for (const auto& e : reply["events"])
    if (e["type"] == "ENTITY_DELETED") deleted_event = true;
  EXPECT_TRUE(deleted_event) << r->text;
  EXPECT_FALSE(live("tags", "gone").has_value());
  EXPECT_TRUE(live("tags", "kept").has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_fts WHERE entity_id='gone'"), 0);
  // The installed index must equal one bootstrapped fresh from the database, so the undo also
  // reached the index.
  auto [installed, fresh] = index_and_fresh_bootstrap();
  EXPECT_EQ(installed, fresh);
}

TEST_F(SyncRunTest, UnreadableRowIsSetAsideAndTheRestIsPushed) {
  set_cursor("epoch-1", 0);
  local_change("good", create_op("tags", "g", "x"));
  // The row is written straight into the outbox with operations that are not JSON and client_seq
  // 0, so it sorts before "good".
  with_conn([](sqlite::Database& c) {
    ASSERT_TRUE(c.exec("INSERT INTO mutation_outbox(mutation_id,client_seq,operations,status,"
                       "retry_count,created_at,updated_at) VALUES ('bad',0,'{not json','pending',0,0,0)"));
  });
  // The unreadable row does not stop the run. "good" is pushed and then confirmed, leaving only
  // "bad", marked error after one attempt.
  auto r = run_mode("flush");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->pushed, 1u);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "bad");
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].retry_count, 1);
}

// A body cut short and a 200 that is not JSON both fail the push for the whole batch, with the
// row's error matching push_error.
TEST_F(SyncRunTest, TransportFailureAndBadBodiesMarkTheBatch) {
  set_cursor("epoch-1", 0);
  local_change("m1", create_op("tags", "t1", "x"));
  Response cut = Response::json(200, Json{{"results", Json::array()}});
  cut.cut_after = 3;
  Response not_json = Response::text(200, "<html>", "text/html");
  for (const Response& answer : {cut, not_json}) {
    server.script("POST", "/api/sync/push", answer);
    auto r = run_mode("flush");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->push_error.has_value());
    EXPECT_EQ(outbox()[0].status, "error");
    EXPECT_EQ(outbox()[0].error, r->push_error);
  }
  // The row was already in error before the second run, yet it was pushed again: its count reaches
  // 2.
  EXPECT_EQ(outbox()[0].retry_count, 2);
}

}  // namespace
}  // namespace tavrenlok::sync
