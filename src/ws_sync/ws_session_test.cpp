// One websocket session against the fake service: its statuses, pongs,
// stopping, the catch-up pulls, and packets applied as they are announced.
#include "ws_sync/ws_session.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "common/runtime.h"
#include "sync/sync_test_support.h"

namespace tavrenlok::ws_sync {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Checks up to 1000 times, 10 ms apart (about ten seconds), and returns one last check so that a
// condition met during the final sleep still counts.
template <class F>
bool session_eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// Each test runs one real session against the fixture's fake service, with the auth service and
// canonical database made available through the registry.
class WsSessionTest : public sync::fixture::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    registry.register_value(auth);
    // The no-op deleter leaves the database owned by the fixture; the registry only borrows it.
    registry.register_value(std::shared_ptr<cloud_data::CanonicalDatabase>(&db(), [](auto*) {}));
    set_cursor("epoch-1", 0);
  }

  // Each session gets a fresh strand and its SessionControl is built on that strand, so ws_session
  // runs on the control's executor; the client id "client 1&=" checks the URL encoding, and the
  // future lets the test wait for the end.
  std::future<void> start(bool reconnect = false, std::chrono::milliseconds period = 30s) {
    auto strand = boost::asio::make_strand(Runtime::shared().executor());
    control = std::make_shared<SessionControl>(strand);
    SessionArgs args{AppHandle{&registry, platform::Platform{&windows}}, "client 1&=", reconnect, control,
                     WsTimings{}, {}};
    // Tests that need frequent catch-up pulls pass a short period; the default of 30 s keeps the
    // ticker out of the way.
    args.timings.catch_up_period = period;
    return boost::asio::co_spawn(strand, ws_session(std::move(args)), boost::asio::use_future);
  }
  // Reads back every websocket-status event the window shell received, in order, as its "status"
  // text.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : windows.events())
      if (e.event == "websocket-status") out.push_back(json::parse(e.payload).value()["status"]);
    return out;
  }
  // Waits up to ten seconds for the session coroutine to finish.
  static bool finished(std::future<void>& f) { return f.wait_for(10s) == std::future_status::ready; }

  StateRegistry registry;
  platform::memory::MemoryWindowShell windows;
  std::shared_ptr<SessionControl> control;
};

// With no saved session the task ends before connecting: one "disconnected" and no upgrade
// request.
TEST_F(WsSessionTest, SignedOutEndsAtOnce) {
  ASSERT_TRUE(auth->clear_session());
  auto done = start();
  ASSERT_TRUE(finished(done));
  EXPECT_EQ(statuses(), std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(server.ws_upgrades().empty());
}

// The service refuses the upgrade for an unknown token; the session reports the failure, but the
// saved token stays in place.
TEST_F(WsSessionTest, RefusedUpgradeKeepsTheSession) {
  ASSERT_TRUE(auth->save_session("unknown-token"));
  auto done = start();
  ASSERT_TRUE(finished(done));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "disconnected"}));
  EXPECT_EQ(auth->current_session_token().value(), "unknown-token");
}

TEST_F(WsSessionTest, ServerCloseEndsTheSessionAfterTheQueryWasSent) {
  auto done = start();
  ASSERT_TRUE(server.ws_wait_open(1));
  auto upgrades = server.ws_upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  // "client 1&=" becomes "client+1%26%3D": the space becomes "+", "&" becomes %26 and "=" becomes
  // %3D.
  EXPECT_EQ(upgrades[0].target, "/api/ws?clientId=client+1%26%3D&sessionId=" + token);
  server.ws_close_all(true);
  ASSERT_TRUE(finished(done));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
}

// The pong carries the ping's payload. After stop, exactly one Close frame reaches the service and
// no "disconnected" is set.
TEST_F(WsSessionTest, PingsAreAnsweredAndStopSendsOneClose) {
  auto done = start();
  ASSERT_TRUE(server.ws_wait_open(1));
  server.ws_ping("p-42");
  ASSERT_TRUE(session_eventually([&] { return !server.ws_pongs().empty(); }));
  EXPECT_EQ(server.ws_pongs(), std::vector<std::string>{"p-42"});
  control->stop();
  ASSERT_TRUE(finished(done));
  ASSERT_TRUE(session_eventually([&] { return server.ws_closes_received() == 1; }));
  // A stopped session leaves the status to the hub.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"connecting", "connected"}));
}

// Appending a packet makes the fake service announce it; the session applies it and emits a
// websocket-sync event that mentions ENTITY_CREATED.
TEST_F(WsSessionTest, AnnouncedPacketIsAppliedWithItsEvent) {
  auto done = start();
  ASSERT_TRUE(server.ws_wait_open(1));
  fake_cloud::append_packet(
      server, Json::array({{{"kind", "upsert"}, {"object", "tags"}, {"records", {{{"_id", "w1"}}}}}}));
  ASSERT_TRUE(session_eventually([&] { return live("tags", "w1").has_value(); }));
  ASSERT_TRUE(session_eventually([&] {
    for (const auto& e : windows.events())
      if (e.event == "websocket-sync" && e.payload.find("ENTITY_CREATED") != std::string::npos) return true;
    return false;
  }));
  // Binary frames holding UTF-8 are handled too; invalid UTF-8 is dropped.
  server.ws_broadcast(std::string("\xff\xfe", 2), true);
  Json hello{{"type", "sync_hello"}, {"epoch", "epoch-1"}, {"headSeq", 1}};
  server.ws_broadcast(json::write_value(hello), true);
  server.ws_close_all(true);
  ASSERT_TRUE(finished(done));
  EXPECT_EQ(metadata("last_applied_sync_id"), "1");
}

TEST_F(WsSessionTest, CatchUpPullsRunOnTheTimer) {
  auto done = start(false, 20ms);
  ASSERT_TRUE(server.ws_wait_open(1));
  // With a 20 ms period, at least three pulls should arrive while the connection stays open.
  EXPECT_TRUE(session_eventually([&] { return server.requests("GET", "/api/sync/pull").size() >= 3; }));
  server.ws_close_all(true);
  ASSERT_TRUE(finished(done));
}

// Announcements are turned off, so only the reconnect run can push the local change. The first two
// events are the two statuses, which shows "connected" came before the run's own events, and
// exactly one push is made.
TEST_F(WsSessionTest, ReconnectFlagRunsTheCatchUpAfterConnected) {
  local_change("m1", sync::fixture::create_op("tags", "t1", "x"));
  {
    std::lock_guard lk(server.model().mutex);
    server.model().sync.announce = false;
  }
  auto done = start(true);
  ASSERT_TRUE(server.ws_wait_open(1));
  ASSERT_TRUE(session_eventually([&] { return outbox().empty(); }));
  auto events = windows.events();
  std::vector<std::string> order;
  for (const auto& e : events) order.push_back(e.event);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "websocket-status");
  EXPECT_EQ(order[1], "websocket-status");
  EXPECT_EQ(server.requests("POST", "/api/sync/push").size(), 1u);
  server.ws_close_all(true);
  ASSERT_TRUE(finished(done));
}

}  // namespace
}  // namespace tavrenlok::ws_sync
