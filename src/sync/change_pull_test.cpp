// The change pull against scripted service answers: resets, holes in the
// sequence, page and packet limits, the target, the query it sends.
#include <gtest/gtest.h>

#include "sync/sync_run.h"
#include "sync/sync_test_support.h"

namespace tavrenlok::sync {
namespace {

using namespace mutations;

using fake_cloud::Response;
using json::Json;

// One packet per sequence number from `from` through `to` inclusive, each upserting the tag record
// "t<seq>" in the given epoch; packets(42, 43) gives two packets.
Json packets(int64_t from, int64_t to, const std::string& epoch = "E") {
  Json out = Json::array();
  for (int64_t s = from; s <= to; ++s)
    out.push_back(Json{{"seq", s},
                       {"epoch", epoch},
                       {"changes", Json::array({{{"kind", "upsert"},
                                                 {"object", "tags"},
                                                 {"records", {{{"_id", "t" + std::to_string(s)}}}}}})}});
  return out;
}

class ChangePullTest : public fixture::SyncTest {
 protected:
  // Takes the database's sync lock around sync_pull, as the pull's caller must, and runs the
  // coroutine through the fixture's run.
  Status pull(TargetSequence target, SyncRunResult& result) {
    return run([](TargetSequence t, auth::AuthService& a, cloud_data::CanonicalDatabase& d,
                  std::string tok, SyncRunResult& r) -> boost::asio::awaitable<Status> {
      auto guard = co_await d.sync_lock.lock();
      co_return co_await sync_pull(t, a, d, tok, r);
    }(target, *auth, db(), token, result));
  }
  // Scripts one 200 JSON reply. Tests that call it several times expect the replies to be served
  // in order, one per request.
  void answer(Json body) { server.script("GET", "/api/sync/pull", Response::json(200, body)); }
  std::size_t pulls() { return server.requests("GET", "/api/sync/pull").size(); }
};

// Both an absent and an empty epoch reset without sending a request.
TEST_F(ChangePullTest, NoEpochMeansResetWithoutARequest) {
  for (std::optional<std::string> epoch : {std::optional<std::string>(), std::optional<std::string>("")}) {
    set_cursor(epoch, 0);
    SyncRunResult r;
    ASSERT_TRUE(pull(std::nullopt, r));
    EXPECT_TRUE(r.reset_required);
  }
  EXPECT_EQ(pulls(), 0u);
}

TEST_F(ChangePullTest, AnswersThatDemandAResetApplyNothing) {
  // In order: a different epoch, resetRequired true, an object without an epoch, and an array.
  // Each must leave the cursor at 41, even though packet 42 is offered.
  const Json cases[] = {
      Json{{"epoch", "other"}, {"packets", packets(42, 42)}},
      Json{{"epoch", "E"}, {"resetRequired", true}, {"packets", packets(42, 42)}},
      Json::object(),
      Json::array(),
  };
  for (const Json& body : cases) {
    set_cursor("E", 41);
    answer(body);
    SyncRunResult r;
    ASSERT_TRUE(pull(std::nullopt, r)) << body.dump();
    EXPECT_TRUE(r.reset_required) << body.dump();
    EXPECT_EQ(r.applied_packets, 0u);
    EXPECT_EQ(metadata("last_applied_sync_id"), "41");
  }
}

TEST_F(ChangePullTest, SequenceHoles) {
  struct Case {
    Json body;
    const char* error;  // nullptr: success
    const char* cursor_after;
  };
  // From cursor 41: a hole fails before anything is applied; 42–43 with head 43 succeeds; head 45
  // keeps the applied 43 and then fails; an empty page with hasMore fails at 41:50; a page with no
  // hasMore or headSeq succeeds, since head defaults to 42; an empty packet object is a hole.
  const Case cases[] = {
      {Json{{"epoch", "E"}, {"packets", packets(43, 44)}, {"headSeq", 44}}, "SYNC_GAP:41", "41"},
      {Json{{"epoch", "E"}, {"packets", packets(42, 43)}, {"hasMore", false}, {"headSeq", 43}}, nullptr, "43"},
      {Json{{"epoch", "E"}, {"packets", packets(42, 43)}, {"hasMore", false}, {"headSeq", 45}},
       "SYNC_SERVER_GAP:43:45", "43"},
      {Json{{"epoch", "E"}, {"packets", Json::array()}, {"hasMore", true}, {"headSeq", 50}},
       "SYNC_SERVER_GAP:41:50", "41"},
      {Json{{"epoch", "E"}, {"packets", packets(42, 42)}}, nullptr, "42"},
      {Json{{"epoch", "E"}, {"packets", Json::array({Json::object()})}}, "SYNC_GAP:41", "41"},
  };
  for (const Case& c : cases) {
    set_cursor("E", 41);
    answer(c.body);
    SyncRunResult r;
    auto s = pull(std::nullopt, r);
    if (c.error) {
      ASSERT_FALSE(s.has_value()) << c.body.dump();
      EXPECT_EQ(s.error().text(), c.error);
    } else {
      EXPECT_TRUE(s.has_value()) << s.error().text();
      EXPECT_FALSE(r.has_more);
    }
    EXPECT_EQ(metadata("last_applied_sync_id"), c.cursor_after) << c.body.dump();
  }
}

// The service's head stays far ahead, so the stop comes from the packet budget after the fifth
// page. In the second run, pages of 10 never reach the budget and the request cap stops the pull.
TEST_F(ChangePullTest, PacketAndRequestLimits) {
  // Full pages of 1000 that always promise more: 5 requests reach 5000.
  set_cursor("E", 0);
  for (int p = 0; p < 5; ++p)
    answer(Json{{"epoch", "E"}, {"packets", packets(p * 1000 + 1, p * 1000 + 1000)}, {"hasMore", true},
                {"headSeq", 100000}});
  SyncRunResult r;
  auto s = pull(std::nullopt, r);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(pulls(), 5u);
  EXPECT_TRUE(r.has_more);
  EXPECT_EQ(r.applied_packets, 5000u);

  // Pages of 10: the 10th request is the last.
  server.clear_requests();
  set_cursor("E", 0);
  for (int p = 0; p < 10; ++p)
    answer(Json{{"epoch", "E"}, {"packets", packets(p * 10 + 1, p * 10 + 10)}, {"hasMore", true}});
  SyncRunResult r2;
  auto s2 = pull(std::nullopt, r2);
  ASSERT_TRUE(s2.has_value()) << s2.error().text();
  EXPECT_EQ(pulls(), 10u);
  EXPECT_TRUE(r2.has_more);
}

TEST_F(ChangePullTest, TargetStopsThePull) {
  set_cursor("E", 41);
  answer(Json{{"epoch", "E"}, {"packets", packets(42, 120)}, {"hasMore", true}, {"headSeq", 500}});
  SyncRunResult r;
  // Packets 42–120 pass target 100 in one page: 120 − 41 = 79 applied, and hasMore comes from the
  // service.
  ASSERT_TRUE(pull(100, r));
  EXPECT_EQ(pulls(), 1u);
  EXPECT_TRUE(r.has_more);
  EXPECT_EQ(r.applied_packets, 79u);

  // A target already passed still makes one request.
  server.clear_requests();
  // The cursor is now 120 from the first run. With head 120, no more promised and target 30
  // already passed, the pull succeeds without a gap.
  answer(Json{{"epoch", "E"}, {"packets", Json::array()}, {"hasMore", false}, {"headSeq", 120}});
  SyncRunResult r2;
  ASSERT_TRUE(pull(30, r2));
  EXPECT_EQ(pulls(), 1u);
  EXPECT_FALSE(r2.has_more);
}

TEST_F(ChangePullTest, QueryAndHeaders) {
  set_cursor("E x", -5);
  // The space in the epoch is form-encoded as "+", the negative cursor is sent as it is, and the
  // numeric serverTime is not stored.
  answer(Json{{"epoch", "E x"}, {"packets", Json::array()}, {"serverTime", 12}});
  SyncRunResult r;
  ASSERT_TRUE(pull(std::nullopt, r));
  auto reqs = server.requests("GET", "/api/sync/pull");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "epoch=E+x&after_seq=-5&limit=1000");
  EXPECT_EQ(reqs[0].bearer(), token);
  EXPECT_FALSE(metadata("last_server_time").has_value());
}

TEST_F(ChangePullTest, StatusFailures) {
  set_cursor("E", 0);
  server.script("GET", "/api/sync/pull", Response::json(500, Json::object()));
  SyncRunResult r;
  auto s = pull(std::nullopt, r);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "Sync pull failed: 500 Internal Server Error");

  // A 401 also clears the stored session token.
  server.script("GET", "/api/sync/pull", Response::json(401, Json::object()));
  s = pull(std::nullopt, r);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(auth->current_session_token()->has_value());
}

TEST_F(ChangePullTest, AppliedCountSaturates) {
  set_cursor("E", 0);
  answer(Json{{"epoch", "E"}, {"packets", packets(1, 2)}});
  SyncRunResult r;
  // Starts the count at the uint32_t maximum to check that the two applied packets do not wrap it.
  r.applied_packets = 4294967295u;
  ASSERT_TRUE(pull(std::nullopt, r));
  EXPECT_EQ(r.applied_packets, 4294967295u);
}

}  // namespace
}  // namespace tavrenlok::sync
