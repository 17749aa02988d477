// The fake service's websocket endpoint on Boost.Beast: accepts upgrades of
// known sessions, records them, sends what the tests broadcast (text,
// binary, pings, Close frames, dropped sockets) and records pongs and
// Close frames from the client. Runs on the server's one io thread; the
// test-facing methods post their work there.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <set>

#include "fake_cloud/route_helpers.h"
#include "fake_cloud/ws_transport.h"

namespace tavrenlok::fake_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// With this token, a failed operation returns its error code in a tuple instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// `signal` is a wake-up. It is armed to expire never, and cancelling it wakes a write_loop that is
// waiting on an empty queue. `queue` and `done` are used on the io thread.
struct Connection {
  // The timer takes the stream's executor, so its wake-ups run on the same io thread as the
  // socket.
  explicit Connection(tcp::socket socket) : ws(std::move(socket)), signal(ws.get_executor()) {
    signal.expires_at(asio::steady_timer::time_point::max());
  }
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer signal;
  std::deque<Outgoing> queue;
  bool done = false;
};

namespace {

std::optional<std::string> target_query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return routes::query_value(target.substr(q + 1), key);
}

// "+" becomes a space and "%XX" becomes one byte, so "a%20b" gives "a b". A "%" without two
// characters after it is copied as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

void Server::Websockets::enqueue_all(const Outgoing& out) {
  for (const auto& c : open) {
    c->queue.push_back(out);
    // When the writer is not waiting, the cancel has no effect; the queue is then non-empty, so
    // the writer does not wait before sending it.
    c->signal.cancel();
  }
}

namespace {

asio::awaitable<void> write_loop(std::shared_ptr<Connection> c) {
  while (!c->done) {
    if (c->queue.empty()) {
      // The timer is re-armed to "never" each time, so only a cancel from enqueue_all or from the
      // read side ends the wait.
      c->signal.expires_at(asio::steady_timer::time_point::max());
      (void)co_await c->signal.async_wait(kTuple);
      continue;
    }
    Outgoing out = std::move(c->queue.front());
    c->queue.pop_front();
    switch (out.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary: {
        // The kind of each message sets the frame type, so Text and Binary can be mixed in one
        // queue.
        c->ws.text(out.kind == Outgoing::Kind::Text);
        auto [ec, n] = co_await c->ws.async_write(asio::buffer(out.data), kTuple);
        (void)n;
        // A write error ends the writer; anything still queued is never sent.
        if (ec) co_return;
        break;
      }
      case Outgoing::Kind::Ping: {
        auto [ec] = co_await c->ws.async_ping(websocket::ping_data(out.data.c_str()), kTuple);
        if (ec) co_return;
        break;
      }
      case Outgoing::Kind::Close: {
        (void)co_await c->ws.async_close(websocket::close_code::normal, kTuple);
        // After the Close frame the writer stops, and the read loop ends when the handshake or the
        // socket finishes.
        co_return;
      }
      case Outgoing::Kind::Drop: {
        beast::error_code ignored;
        // Closing the socket without a Close frame makes the pending read fail, and that removes
        // the connection from `open`.
        beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(c->ws).socket().close(ignored);
        co_return;
      }
    }
  }
}

}  // namespace

asio::awaitable<void> serve_websocket(Server& server, tcp::socket socket,
                                      beast::http::request<beast::http::string_body> request) {
  Server::Websockets& w = server.websockets();
  Server::WsUpgrade upgrade;
  upgrade.target = std::string(request.target());
  for (const auto& field : request) {
    std::string name(field.name_string());
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    upgrade.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  const std::string path = upgrade.target.substr(0, upgrade.target.find('?'));
  bool known = false;
  if (auto session = target_query_value(upgrade.target, "sessionId")) {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    // The session id is percent-decoded before the lookup, and the model mutex is held only for
    // that lookup.
    known = m.sessions.contains(percent_decode(*session));
  }
  // An upgrade is accepted only for a known session on the exact path kApiPrefix + "/ws".
  upgrade.accepted = known && path == std::string(kApiPrefix) + "/ws";
  {
    std::lock_guard lk(w.mu);
    // Every upgrade, refused or not, is recorded before it is answered, so tests can see refused
    // attempts.
    w.upgrades.push_back(upgrade);
  }
  if (!upgrade.accepted) {
    // The refusal is written as raw HTTP, because no websocket handshake takes place.
    const std::string refusal =
        "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)co_await asio::async_write(socket, asio::buffer(refusal), kTuple);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }

  auto c = std::make_shared<Connection>(std::move(socket));
  // Beast calls this on the io thread while a read is pending. It records pong payloads and counts
  // Close frames, then wakes any thread waiting on `changed`.
  c->ws.control_callback([&w](websocket::frame_type kind, beast::string_view payload) {
    std::lock_guard lk(w.mu);
    if (kind == websocket::frame_type::pong) w.pongs.emplace_back(payload);
    if (kind == websocket::frame_type::close) ++w.closes;
    w.changed.notify_all();
  });
  auto [aec] = co_await c->ws.async_accept(request, kTuple);
  // A failed handshake returns before the connection is registered, so it never counts as open.
  if (aec) co_return;
  {
    std::lock_guard lk(w.mu);
    // Only connections whose handshake finished are counted by ws_open_count and ws_wait_open.
    w.open.insert(c);
    w.changed.notify_all();
  }
  // The writer runs beside this read loop on the same executor, so at most one read and one write
  // are outstanding on the stream.
  asio::co_spawn(c->ws.get_executor(), write_loop(c), asio::detached);
  beast::flat_buffer buffer;
  while (true) {
    auto [ec, n] = co_await c->ws.async_read(buffer, kTuple);
    (void)n;
    if (ec) break;
    // Messages from the client are discarded; only control frames are recorded, by the callback.
    buffer.clear();
  }
  c->done = true;
  // Setting `done` and cancelling the timer wakes the writer so it exits instead of waiting
  // forever.
  c->signal.cancel();
  std::lock_guard lk(w.mu);
  w.open.erase(c);
  // Waiters in ws_wait_open and shutdown_websockets are woken to check the count again.
  w.changed.notify_all();
}

void shutdown_websockets(Server::Websockets& w) {
  // The sockets are closed on the io thread that owns them. Each read loop then fails and erases
  // its connection.
  asio::post(w.io, [&w] {
    std::lock_guard lk(w.mu);
    for (const auto& c : w.open) {
      c->done = true;
      c->signal.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(c->ws).socket().close(ignored);
    }
  });
  std::unique_lock lk(w.mu);
  // The wait for the read loops to deregister lasts at most 5 seconds.
  w.changed.wait_for(lk, std::chrono::seconds(5), [&] { return w.open.empty(); });
  // Whatever did not finish goes before the io context it belongs to.
  w.open.clear();
}

std::vector<Server::WsUpgrade> Server::ws_upgrades() const {
  std::lock_guard lk(websockets_->mu);
  return websockets_->upgrades;
}

std::size_t Server::ws_open_count() const {
  std::lock_guard lk(websockets_->mu);
  return websockets_->open.size();
}

bool Server::ws_wait_open(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lk(websockets_->mu);
  // This waits for exactly `count` open connections, not at least that many, and gives false if
  // the limit passes first.
  return websockets_->changed.wait_for(lk, limit, [&] { return websockets_->open.size() == count; });
}

void Server::ws_broadcast(std::string text, bool binary) {
  Websockets* w = websockets_.get();
  // The message is queued later, on the io thread, so this call can return before any connection
  // has the message.
  asio::post(w->io, [w, text = std::move(text), binary] {
    std::lock_guard lk(w->mu);
    w->enqueue_all(Outgoing{binary ? Outgoing::Kind::Binary : Outgoing::Kind::Text, text});
  });
}

void Server::ws_ping(std::string payload) {
  Websockets* w = websockets_.get();
  asio::post(w->io, [w, payload = std::move(payload)] {
    std::lock_guard lk(w->mu);
    w->enqueue_all(Outgoing{Outgoing::Kind::Ping, payload});
  });
}

std::vector<std::string> Server::ws_pongs() const {
  std::lock_guard lk(websockets_->mu);
  return websockets_->pongs;
}

std::size_t Server::ws_closes_received() const {
  std::lock_guard lk(websockets_->mu);
  return websockets_->closes;
}

void Server::ws_close_all(bool send_close_frame) {
  Websockets* w = websockets_.get();
  asio::post(w->io, [w, send_close_frame] {
    std::lock_guard lk(w->mu);
    // With send_close_frame false, each connection is dropped without a Close frame.
    w->enqueue_all(Outgoing{send_close_frame ? Outgoing::Kind::Close : Outgoing::Kind::Drop, {}});
  });
}

}  // namespace tavrenlok::fake_cloud
