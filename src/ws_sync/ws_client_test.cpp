// The websocket client against the fake service: the upgrade request, the
// message kinds, pongs, Close frames, refusals and URL parsing.
#include "ws_sync/ws_client.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <thread>

#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"

namespace tavrenlok::ws_sync {
namespace {

namespace asio = boost::asio;
using fake_cloud::Server;

// The pool's threads end before the process's exit handlers run: OpenSSL's
// own exit handler would otherwise forget the per-thread state of the
// threads that did a TLS handshake, and the leak check would report it.
class JoinRuntimeAtEnd : public ::testing::Environment {
 public:
  // Runs once, after every test of this binary has finished, so no test ever meets a runtime that
  // is already shut down.
  void TearDown() override { Runtime::shared().shutdown(); }
};
// The registration happens during static initialisation, before main runs the tests; the test
// framework takes ownership of the environment object.
[[maybe_unused]] const auto* const kJoinRuntime =
    ::testing::AddGlobalTestEnvironment(new JoinRuntimeAtEnd);

// Polls `done` for at most five seconds (the service records frames on its
// own thread).
template <class F>
bool eventually(F done) {
  // Up to 500 polls of 10 ms each gives the five seconds; the loop stops as soon as `done` holds.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Checked once more, so a condition that turns true during the last sleep still counts as met.
  return done();
}

// Each test gets a fresh fake service and a session token that this service already accepts.
struct Fixture : ::testing::Test {
  Server server;
  // `server` is declared before this member and is therefore built first, which this call needs.
  std::string session = fake_cloud::sign_in_directly(server, {"u1", "a@example.com", "A"});

  WsUrl endpoint() {
    // Plain "ws" to the loopback address, on the fake service's port; `secure` is false, so no TLS
    // is involved.
    return WsUrl{false, "127.0.0.1", std::to_string(server.port()), "/api/ws"};
  }

  Result<std::shared_ptr<WsConnection>> connect(const std::string& target) {
    // A new strand per connection, because the client requires the same strand for a connection's
    // whole life.
    auto strand = asio::make_strand(Runtime::shared().executor());
    // Blocks the test thread until the connect coroutine, spawned on the strand, has finished.
    return Runtime::shared().block_on(
        asio::co_spawn(strand, WsConnection::connect(strand, endpoint(), target), asio::use_awaitable));
  }

  // Only one read is ever outstanding, since each call waits for its message before returning.
  WsMessage read(const std::shared_ptr<WsConnection>& c) {
    return Runtime::shared().block_on(c->read());
  }
};

TEST_F(Fixture, UpgradeCarriesOnlyTheRequiredHeaders) {
  // The query holds escaped characters; the test checks that the target reaches the service
  // exactly as given, neither decoded nor re-encoded.
  auto c = connect("/api/ws?clientId=a+b%26c%3D&sessionId=" + session);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  ASSERT_TRUE(server.ws_wait_open(1));
  auto upgrades = server.ws_upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/api/ws?clientId=a+b%26c%3D&sessionId=" + session);
  std::vector<std::string> names;
  // The expected names below are lower case, so this compares the header names in the case the
  // service records them.
  for (const auto& [k, v] : upgrades[0].headers) names.push_back(k);
  // Sorted so that the order in which the client writes the headers does not matter.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                             "sec-websocket-version", "upgrade"}));
  for (const auto& [k, v] : upgrades[0].headers) {
    if (k == "host") {
      // The port is not a default one, so Host has to carry it.
      EXPECT_EQ(v, "127.0.0.1:" + std::to_string(server.port()));
    } else if (k == "sec-websocket-version") {
      // 13 is the only protocol version that RFC 6455 defines.
      EXPECT_EQ(v, "13");
    } else if (k == "sec-websocket-key") {
      // RFC 6455 makes the key the base64 form of 16 random bytes, which is always 24 characters.
      EXPECT_EQ(v.size(), 24u);
    }
  }
}

TEST_F(Fixture, ReadsTextAndBinaryAnswersPingsAndSeesClose) {
  auto c = connect("/api/ws?clientId=c&sessionId=" + session);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  ASSERT_TRUE(server.ws_wait_open(1));
  server.ws_broadcast("{\"type\":\"x\"}");
  // The second argument sends these two raw bytes as a binary frame rather than a text frame.
  server.ws_broadcast(std::string("\xff\x01", 2), true);
  // The ping sits between two data frames, so the third read has to pass over it and return the
  // text that follows.
  server.ws_ping("payload-1");
  server.ws_broadcast("after ping");

  WsMessage m = read(*c);
  EXPECT_EQ(m.kind, WsMessage::Kind::Text);
  EXPECT_EQ(m.data, "{\"type\":\"x\"}");
  m = read(*c);
  EXPECT_EQ(m.kind, WsMessage::Kind::Binary);
  EXPECT_EQ(m.data, std::string("\xff\x01", 2));
  m = read(*c);  // the ping is answered while reading
  EXPECT_EQ(m.kind, WsMessage::Kind::Text);
  EXPECT_EQ(m.data, "after ping");
  // The pong is recorded on the service's own thread, so it is polled for instead of being checked
  // at once.
  EXPECT_TRUE(eventually([&] { return !server.ws_pongs().empty(); }));
  EXPECT_EQ(server.ws_pongs(), std::vector<std::string>{"payload-1"});
  // `true` closes with a Close frame; the `false` used below drops the socket without one.
  server.ws_close_all(true);
  m = read(*c);
  EXPECT_EQ(m.kind, WsMessage::Kind::Close);
}

TEST_F(Fixture, DroppedSocketEndsTheStream) {
  auto c = connect("/api/ws?clientId=c&sessionId=" + session);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(server.ws_wait_open(1));
  server.ws_close_all(false);
  WsMessage m = read(*c);
  // Either kind is allowed: whether a dropped socket reads as a clean end or as an error depends
  // on how the transport reports it.
  EXPECT_TRUE(m.kind == WsMessage::Kind::End || m.kind == WsMessage::Kind::Error);
}

TEST_F(Fixture, CloseSendsOneCloseFrame) {
  auto c = connect("/api/ws?clientId=c&sessionId=" + session);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(server.ws_wait_open(1));
  auto closed = Runtime::shared().block_on((*c)->close());
  EXPECT_TRUE(closed.has_value()) << closed.error().text();
  // Waits until the service has recorded the frame, then the next line checks that exactly one
  // arrived and not a second.
  EXPECT_TRUE(eventually([&] { return server.ws_closes_received() == 1; }));
  EXPECT_EQ(server.ws_closes_received(), 1u);
}

TEST_F(Fixture, RefusedUpgradeFailsWithoutShowingTheToken) {
  // This token was never issued, so the service refuses the upgrade.
  auto c = connect("/api/ws?clientId=c&sessionId=secret-token-xyz");
  ASSERT_FALSE(c.has_value());
  // The token travels in the query, and the error text must not repeat it.
  EXPECT_EQ(c.error().text().find("secret-token-xyz"), std::string::npos);
  EXPECT_EQ(server.ws_open_count(), 0u);
}

TEST_F(Fixture, TlsToAPlainServerFails) {
  auto strand = asio::make_strand(Runtime::shared().executor());
  WsUrl url = endpoint();
  // Same loopback port, but asking for TLS; the handshake cannot succeed against a plain server.
  url.secure = true;
  auto c = Runtime::shared().block_on(asio::co_spawn(
      strand, WsConnection::connect(strand, url, "/api/ws?sessionId=" + session), asio::use_awaitable));
  EXPECT_FALSE(c.has_value());
}

TEST(ParseWsUrl, Cases) {
  struct Case {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    const char* port;
    const char* path;
  };
  const Case cases[] = {
      {"wss://api.example.com/api/ws", true, true, "api.example.com", "443", "/api/ws"},
      {"ws://127.0.0.1:8123/api/ws", true, false, "127.0.0.1", "8123", "/api/ws"},
      {"WSS://Host.Example/x", true, true, "host.example", "443", "/x"},
      {"ws://[::1]:9/api/ws", true, false, "::1", "9", "/api/ws"},
      {"wss://host", true, true, "host", "443", "/"},
      {"https://host/api/ws", false, false, "", "", ""},
      {"wss://user@host/api/ws", false, false, "", "", ""},
      {"wss://host:99999/", false, false, "", "", ""},
      {"wss:///api/ws", false, false, "", "", ""},
      {"wss://host/api/ws?x=1", false, false, "", "", ""},
      {"not a url", false, false, "", "", ""},
      {"ws://api.example.com/api/ws", false, false, "", "", ""},
      {"ws://10.0.0.1:80/api/ws", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = parse_ws_url(c.url);
    // An assertion, so a case with the wrong outcome stops before the fields of an empty result
    // are read.
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    // For a refused URL, the refusal is the only thing checked.
    if (!c.ok) continue;
    EXPECT_EQ(u->secure, c.secure) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
  }
}

}  // namespace
}  // namespace tavrenlok::ws_sync
