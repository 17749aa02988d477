// Websocket messages applied to a real library against the fake service:
// packets in and out of order, packets that wait for the sync lock, hellos
// that find the library behind, and the catch-up operations' events.
#include "ws_sync/ws_apply.h"

#include <gtest/gtest.h>

#include "sync/sync_test_support.h"

namespace tavrenlok::ws_sync {
namespace {

using json::Json;

// Runs each test against a real library and the fake service, with "websocket-sync" events
// captured by an in-memory window shell.
class WsApplyTest : public sync::fixture::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    registry.register_value(auth);
    // The deleter does nothing, so the registry's shared pointer never frees the fixture's
    // database.
    registry.register_value(std::shared_ptr<cloud_data::CanonicalDatabase>(&db(), [](auto*) {}));
    app = AppHandle{&registry, platform::Platform{&windows}};
    std::lock_guard lk(server.model().mutex);
    // Packets appended to the fake log are not announced by the fake service; each test delivers
    // the websocket messages itself through handle.
    server.model().sync.announce = false;
  }

  // The service's log holds `n` packets the library already has.
  void library_at(int64_t n) {
    // Fills the log with n empty packets and sets the cursor to match, so the next packet appended
    // gets number n + 1.
    for (int64_t i = 1; i <= n; ++i) fake_cloud::append_packet(server, Json::array());
    set_cursor("epoch-1", n);
  }
  // A new packet in the service's log, answered as its websocket message.
  std::string next_packet(const std::string& tag) {
    const int64_t seq = fake_cloud::append_packet(
        server, Json::array({{{"kind", "upsert"}, {"object", "tags"}, {"records", {{{"_id", tag}}}}}}));
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    // Sequence numbers start at 1, so packet seq sits at index seq - 1 of the log.
    return json::write_value(Json{{"type", "sync_packet"}, {"packet", m.sync.packets[seq - 1]}});
  }
  void handle(const std::string& text) { run(handle_ws_message(app, state, text)); }
  // Events accumulate across handle calls, so the lists the tests expect are cumulative in
  // emission order.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : windows.events()) {
      if (e.event != "websocket-sync") continue;
      out.push_back(json::parse(e.payload).value()["kind"].get<std::string>());
    }
    return out;
  }
  using Model = fake_cloud::Model;

  StateRegistry registry;
  platform::memory::MemoryWindowShell windows;
  AppHandle app;
  WsSyncState state;
};

TEST_F(WsApplyTest, PacketsInOrderAreAppliedFromMemory) {
  library_at(10);
  const std::string p11 = next_packet("a");
  const std::string p12 = next_packet("b");
  server.clear_requests();
  handle(p11);
  handle(p12);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "result", "complete", "started", "result",
                                               "complete"}));
  EXPECT_EQ(metadata("last_applied_sync_id"), "12");
  EXPECT_TRUE(live("tags", "b").has_value());
  // No request at all proves that both packets came from memory rather than from a pull.
  EXPECT_TRUE(request_paths().empty());
}

TEST_F(WsApplyTest, AMissingPacketIsFetchedUpToTheFirstQueued) {
  library_at(10);
  const std::string p11 = next_packet("a");
  const std::string p12 = next_packet("b");
  server.clear_requests();
  // With 10 applied and only 12 queued, no packet follows the cursor, so the pass pulls up to 12.
  // The pull's "result" lands between "started" and "complete".
  handle(p12);
  // No 11 queued: a pull with target 12 fetched 11 and 12.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "result", "complete"}));
  EXPECT_EQ(server.requests("GET", "/api/sync/pull").size(), 1u);
  EXPECT_EQ(metadata("last_applied_sync_id"), "12");
  handle(p11);  // stale now
  // Packet 11 now lies behind the cursor, so the pass applies nothing and pulls nothing, emitting
  // only "started" and "complete".
  EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "result", "complete", "started", "complete"}));
}

// A packet ahead of the cursor is not applied: it asks for a pull, and only
// what the service's log holds comes in. A packet the log never had must not
// take a number that the real change arriving later needs.
TEST_F(WsApplyTest, APacketAheadOfTheCursorIsPulledNotApplied) {
  library_at(0);
  // Numbered 2 while the log holds nothing.
  std::string phantom = next_packet("phantom");
  // The first append takes number 1 and the second takes 2; clearing the log afterwards leaves
  // packet 2 known only to the websocket message.
  phantom = next_packet("phantom");
  {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    m.sync.packets.clear();
  }
  server.clear_requests();
  handle(phantom);
  EXPECT_EQ(server.requests("GET", "/api/sync/pull").size(), 1u);
  EXPECT_FALSE(live("tags", "phantom").has_value());
  EXPECT_EQ(metadata("last_applied_sync_id"), "0");

  const std::string p1 = next_packet("real1");
  const std::string p2 = next_packet("real2");
  handle(p1);
  handle(p2);
  EXPECT_EQ(metadata("last_applied_sync_id"), "2");
  EXPECT_TRUE(live("tags", "real1").has_value());
  EXPECT_TRUE(live("tags", "real2").has_value()) << "the real change 2 was hidden";
  EXPECT_FALSE(live("tags", "phantom").has_value());
}

// Packet 11 is queued while the lock is held and no event goes out. The pass for 12 then applies
// both, yielding two "result" events inside one started/complete pair.
TEST_F(WsApplyTest, PacketsWaitWhileTheSyncLockIsHeld) {
  library_at(10);
  const std::string p11 = next_packet("a");
  const std::string p12 = next_packet("b");
  {
    auto held = db().sync_lock.try_lock();
    ASSERT_TRUE(held);
    handle(p11);
    EXPECT_TRUE(kinds().empty());
  }
  handle(p12);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "result", "result", "complete"}));
  EXPECT_EQ(metadata("last_applied_sync_id"), "12");
}

TEST_F(WsApplyTest, HelloDecidesBetweenNothingAPassAndAPull) {
  library_at(10);
  // A head equal to the cursor needs nothing: no events and no pull.
  handle(R"({"type":"sync_hello","epoch":"epoch-1","headSeq":10})");
  EXPECT_TRUE(kinds().empty());
  EXPECT_TRUE(server.requests("GET", "/api/sync/pull").empty());

  for (int i = 0; i < 5; ++i) next_packet("h" + std::to_string(i));
  // The five new packets were never announced, so the pass finds nothing queued and pulls up to
  // the hello's head of 15.
  handle(R"({"type":"sync_hello","epoch":"epoch-1","headSeq":15})");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"started", "result", "complete"}));
  EXPECT_EQ(metadata("last_applied_sync_id"), "15");
}

TEST_F(WsApplyTest, LibraryWithoutEpochAsksForAReset) {
  // With no epoch the hello triggers a pull, which reports a reset through a bare "result" without
  // sending any pull request and without "started" or "complete".
  set_cursor(std::nullopt, 0);
  handle(R"({"type":"sync_hello","epoch":"epoch-1","headSeq":3})");
  ASSERT_EQ(kinds(), std::vector<std::string>{"result"});
  EXPECT_EQ(windows.events().back().payload,
            R"({"kind":"result","events":[],"rejections":[],"resetRequired":true})");
  EXPECT_TRUE(server.requests("GET", "/api/sync/pull").empty());
}

TEST_F(WsApplyTest, MalformedAndForeignMessagesChangeNothing) {
  library_at(10);
  // In order, these are a packet numbered 0, a type in the wrong case, a blank frame, and a delta
  // with no read_mode item; none of them reaches the queue or emits an event.
  handle(R"({"type":"sync_packet","packet":{"seq":0,"epoch":"epoch-1","changes":[]}})");
  handle(R"({"type":"SYNC_PACKET","packet":{"seq":11,"epoch":"epoch-1","changes":[]}})");
  handle("   ");
  handle(R"({"type":"delta","deltas":[{"object":"bookmarks"}]})");
  EXPECT_TRUE(kinds().empty());
  auto q = state.queue.lock();
  ASSERT_TRUE(q);
  EXPECT_TRUE((*q)->packets.empty());
}

TEST_F(WsApplyTest, ReconnectSyncReportsFailureAsAnErrorEvent) {
  library_at(0);
  ASSERT_TRUE(auth->clear_session());
  // The cleared session makes the run fail, and the failure text reaches the payload as pushError.
  run(reconnect_sync(app));
  ASSERT_EQ(kinds(), std::vector<std::string>{"error"});
  EXPECT_EQ(windows.events().back().payload, R"({"kind":"error","pushError":"AUTH_REQUIRED"})");
}

TEST_F(WsApplyTest, ReconnectSyncPushesAndReportsTheResult) {
  library_at(0);
  // The local change must leave the outbox and the remote packet must arrive, so a single run both
  // pushes and pulls, reporting one "result".
  local_change("m1", sync::fixture::create_op("tags", "t1", "x"));
  fake_cloud::append_packet(server, Json::array({{{"kind", "upsert"}, {"object", "tags"}, {"records", {{{"_id", "remote"}}}}}}));
  run(reconnect_sync(app));
  EXPECT_EQ(kinds(), std::vector<std::string>{"result"});
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(live("tags", "remote").has_value());
}

}  // namespace
}  // namespace tavrenlok::ws_sync
