// The hub with stand-in sessions: the back-off schedule and its catch-up
// runs, what each command does in each state, and the four commands' own
// checks.
#include "ws_sync/ws_hub.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "auth/auth_service.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/memory/memory_platform.h"
#include "ws_sync/ws_commands.h"

namespace tavrenlok::ws_sync {
namespace {

using namespace std::chrono_literals;

template <class F>
bool hub_eventually(F done) {
  // Up to 1000 polls of 5 ms each, five seconds in all, stopping early once `done` holds.
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

// What the stand-ins saw, in order: "session <id> <reconnect>", "catch-up",
// "wait <ms>".
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::size_t count(std::string_view prefix) {
    std::lock_guard lk(mu);
    // A prefix match: "session" counts every session line, while "session c2 true" counts only
    // those with that id and flag.
    return std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.starts_with(prefix); });
  }
};

struct HubTest : ::testing::Test {
  // The hub ends once its registry is gone; the stand-ins use this
  // fixture, so tear-down waits for that end.
  void TearDown() override {
    // A test that failed before `start()` has no hub to take down.
    if (!hub) return;
    send(HubCommand::Kind::Disconnect);
    // Waits until both the announced status and the shared byte read disconnected, so no session
    // is left running when the fixture goes.
    EXPECT_TRUE(hub_eventually([&] {
      auto s = statuses();
      return !s.empty() && s.back() == R"({"status":"disconnected"})" && hub->status.load() == 0;
    }));
    std::this_thread::sleep_for(20ms);
    // Dropping these releases the WebSocketHub along with its sender, which closes the queue and
    // lets the hub's loop end.
    hub.reset();
    registry.reset();
    // The hub's future is ready only once its loop has returned.
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
  }

  std::unique_ptr<StateRegistry> registry = std::make_unique<StateRegistry>();
  platform::memory::MemoryWindowShell windows;
  Log log;
  std::atomic<bool> sessions_fail{true};

  void start() {
    HubOptions options;
    // A 1 ms unit and a 30 ms slow wait make the schedule 1, 2, 4, 8, 16 and 30 ms, so a full
    // cycle takes well under a second.
    options.timings.backoff_unit = 1ms;
    options.timings.slow_wait = 30ms;
    options.session = [this](SessionArgs args) -> boost::asio::awaitable<void> {
      log.add("session " + args.client_id + " " + (args.reconnect ? "true" : "false"));
      if (sessions_fail.load()) co_return;
      // Runs until stopped.
      while (co_await args.control->events.pop()) {
        if (args.control->stopped.load()) break;
      }
    };
    options.catch_up = [this](AppHandle) -> boost::asio::awaitable<void> {
      log.add("catch-up");
      co_return;
    };
    options.on_backoff = [this](std::chrono::milliseconds d) { log.add("wait " + std::to_string(d.count())); };
    // The memory window shell records each emitted event, and `statuses()` reads the announcements
    // from it.
    ended = spawn_ws_hub(*registry, platform::Platform{&windows}, options);
    hub = registry->try_get<WebSocketHub>();
    ASSERT_TRUE(hub);
  }
  void send(HubCommand::Kind kind, std::string id = {}) {
    // ASSERT_TRUE works here only because the helper returns void.
    ASSERT_TRUE(ws_hub_send(*hub, HubCommand{kind, std::move(id)}));
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : windows.events())
      if (e.event == "websocket-status") out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<WebSocketHub> hub;
  std::future<void> ended;
};

TEST_F(HubTest, FailingSessionsBackOffThenCatchUp) {
  start();
  send(HubCommand::Kind::Connect, "c1");
  // Two catch-up runs mean two full cycles have been logged, enough to compare the whole expected
  // list.
  ASSERT_TRUE(hub_eventually([&] { return log.count("catch-up") >= 2 && log.count("session") >= 12; }));
  send(HubCommand::Kind::Disconnect);
  auto lines = log.get();
  // Cycle one: waits 1 to 16 after sessions 1 to 5, then a catch-up and a 30 ms wait. Since the
  // count is back to 0 and then incremented to 1, cycle two starts at 2 ms, not 1 ms.
  const std::vector<std::string> expected = {
      "session c1 false", "wait 1",  "session c1 true", "wait 2",  "session c1 true", "wait 4",
      "session c1 true",  "wait 8",  "session c1 true", "wait 16", "session c1 true", "catch-up",
      "wait 30",          "session c1 true", "wait 2",  "session c1 true", "wait 4", "session c1 true",
      "wait 8",           "session c1 true", "wait 16", "session c1 true", "catch-up", "wait 30"};
  // More lines may have been logged before the Disconnect took effect, so only the prefix is
  // compared.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
}

TEST_F(HubTest, ConnectDuringBackOffStartsAtOnceWithCatchUp) {
  start();
  // A long first wait, so the Connect certainly arrives during it.
  sessions_fail = true;
  send(HubCommand::Kind::Connect, "c1");
  ASSERT_TRUE(hub_eventually([&] { return log.count("wait") >= 1; }));
  // From now on, sessions stay up, so the c2 session is the last one started.
  sessions_fail = false;
  send(HubCommand::Kind::Connect, "c2");
  ASSERT_TRUE(hub_eventually([&] { return log.count("session c2") == 1; }));
  // The Connect came during a wait, so it starts at once and counts as a reconnect.
  EXPECT_EQ(log.count("session c2 true"), 1u);
  send(HubCommand::Kind::Disconnect);
}

TEST_F(HubTest, DisconnectStopsTheSessionAndAnnouncesIt) {
  sessions_fail = false;
  start();
  send(HubCommand::Kind::Connect, "c1");
  ASSERT_TRUE(hub_eventually([&] { return log.count("session") == 1; }));
  send(HubCommand::Kind::Disconnect);
  ASSERT_TRUE(hub_eventually([&] { return !statuses().empty(); }));
  EXPECT_EQ(statuses().back(), R"({"status":"disconnected"})");
  // A stopped session is not restarted.
  std::this_thread::sleep_for(20ms);
  // The session was stopped while `wanted_` was false, so its end starts nothing and schedules no
  // wait.
  EXPECT_EQ(log.count("session"), 1u);
  EXPECT_EQ(log.count("wait"), 0u);
}

TEST_F(HubTest, ResetRetriesOnlyStartsWhenIdleAndWanted) {
  sessions_fail = false;
  start();
  // Idle without a client id: nothing to start.
  send(HubCommand::Kind::ResetRetries);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.count("session"), 0u);
  send(HubCommand::Kind::Connect, "c1");
  ASSERT_TRUE(hub_eventually([&] { return log.count("session") == 1; }));
  // A session runs: only the counter is reset.
  send(HubCommand::Kind::ResetRetries);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.count("session"), 1u);
  send(HubCommand::Kind::Disconnect);
}

TEST_F(HubTest, AConnectRestartsTheSessionWithTheNewId) {
  sessions_fail = false;
  start();
  send(HubCommand::Kind::Connect, "c1");
  ASSERT_TRUE(hub_eventually([&] { return log.count("session") == 1; }));
  send(HubCommand::Kind::Connect, "c2");
  ASSERT_TRUE(hub_eventually([&] { return log.count("session") == 2; }));
  // No failure came first and no wait was pending, so the new session is not a reconnect.
  EXPECT_EQ(log.get().back(), "session c2 false");
  // The first session's end is not the end of the current one.
  std::this_thread::sleep_for(20ms);
  // The stopped c1 session's end carries an old generation and schedules no wait.
  EXPECT_EQ(log.count("wait"), 0u);
  send(HubCommand::Kind::Disconnect);
}

struct CommandsTest : ::testing::Test {
  fake_cloud::Server server;
  platform::memory::MemorySecretStore secrets;
  std::shared_ptr<auth::AuthService> auth;
  // A hub value whose sender is the lambda below; no hub task runs in these tests.
  WebSocketHub hub;
  std::vector<HubCommand> sent;
  bool accept = true;

  void SetUp() override {
    auto endpoints = auth::resolve_cloud_endpoints(server.api_base());
    ASSERT_TRUE(endpoints);
    auth = *auth::create_auth_service(secrets, *endpoints);
    **hub.sender.lock() = [this](HubCommand c) {
      // A false return stands for a closed channel, the same way the real sender reports one.
      if (!accept) return false;
      sent.push_back(std::move(c));
      return true;
    };
  }
};

TEST_F(CommandsTest, ConnectChecksInOrder) {
  // Rejected before the session is looked at: no auth error is reported and nothing is sent.
  auto blank = ws_connect(hub, *auth, " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "clientId is required");
  auto signed_out = ws_connect(hub, *auth, "c1");
  ASSERT_FALSE(signed_out);
  // No session has been saved, so no token exists.
  EXPECT_EQ(signed_out.error().text(), "AUTH_REQUIRED");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(hub.status.load(), 0);

  ASSERT_TRUE(auth->save_session("tok"));
  auto ok = ws_connect(hub, *auth, "  c1 ");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "null");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].client_id, "c1");
  // The byte moves to 1 only after a successful send.
  EXPECT_EQ(hub.status.load(), 1);

  // Connecting or connected: nothing is sent, the new id is dropped.
  for (uint8_t s : {1, 2}) {
    // In both states the call succeeds without sending and without changing the id.
    hub.status.store(s);
    EXPECT_TRUE(ws_connect(hub, *auth, "other"));
    EXPECT_EQ(sent.size(), 1u);
  }
}

TEST_F(CommandsTest, SendFailures) {
  ASSERT_TRUE(auth->save_session("tok"));
  accept = false;
  auto closed = ws_connect(hub, *auth, "c1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "WebSocket hub channel closed");
  // The byte set before the failed send has been put back to 0.
  EXPECT_EQ(hub.status.load(), 0);

  hub.status.store(2);
  auto d = ws_disconnect(hub);
  ASSERT_FALSE(d);
  // The byte is cleared before the send, so it stays 0 even though the send failed.
  EXPECT_EQ(hub.status.load(), 0);
  EXPECT_FALSE(ws_reset_retries(hub));

  WebSocketHub idle;
  // A default WebSocketHub has an empty sender, so this reports that the hub is not running.
  auto none = ws_reset_retries(idle);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "WebSocket hub is not running");
}

TEST_F(CommandsTest, StatusReadsTheByte) {
  const std::pair<uint8_t, const char*> cases[] = {{0, "disconnected"}, {1, "connecting"},
                                                   {2, "connected"}, {9, "disconnected"}};
  for (const auto& [byte, text] : cases) {
    hub.status.store(byte);
    EXPECT_EQ(ws_status(hub).text, std::string(R"({"status":")") + text + "\"}");
  }
}

}  // namespace
}  // namespace tavrenlok::ws_sync
