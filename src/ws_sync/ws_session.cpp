// The websocket session task: see ws_session.h.
//
// The loop waits on one event queue fed by three producers: the reader
// (one message at a time; it reads the next only after the loop has
// handled the last, so nothing is read while a handler runs), the catch-up
// ticker (re-armed one period after each tick is taken, so late ticks are
// delayed, never bunched) and the hub's stop signal. A pending websocket
// read is never cancelled by another event, which would tear the stream
// down.
#include "ws_sync/ws_session.h"

// g++ 12 reports a false mismatched-new-delete on Asio's coroutine frame
// allocator here (optimised builds with sanitizers).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/auth_service.h"
#include "common/log.h"
#include "common/text.h"
#include "ws_sync/sync_events.h"
#include "ws_sync/ws_apply.h"

namespace tavrenlok::ws_sync {

namespace asio = boost::asio;

namespace {

struct Ack {};

asio::awaitable<void> read_frames(std::shared_ptr<WsConnection> conn,
                                  std::shared_ptr<SessionControl> control,
                                  std::shared_ptr<AsyncQueue<Ack>> handled) {
  while (true) {
    WsMessage m = co_await conn->read();
    const bool last = m.kind == WsMessage::Kind::Close || m.kind == WsMessage::Kind::End ||
                      m.kind == WsMessage::Kind::Error;
    if (!control->events.push(SessionEvent{SessionEvent::Kind::Frame, std::move(m)})) co_return;
    if (last) co_return;
    if (!co_await handled->pop()) co_return;
  }
}

asio::awaitable<void> tick(std::shared_ptr<asio::steady_timer> timer,
                           std::shared_ptr<SessionControl> control,
                           std::shared_ptr<AsyncQueue<Ack>> taken, std::chrono::milliseconds period) {
  while (true) {
    timer->expires_after(period);
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (!control->events.push(SessionEvent{SessionEvent::Kind::Tick, {}})) co_return;
    if (!co_await taken->pop()) co_return;
  }
}

}  // namespace

std::string session_target(const WsUrl& endpoint, std::string_view client_id,
                           std::string_view token) {
  return endpoint.path + "?clientId=" + text::form_urlencode(client_id) +
         "&sessionId=" + text::form_urlencode(token);
}

asio::awaitable<void> ws_session(SessionArgs args) {
  const AppHandle app = args.app;
  auto control = args.control;
  auto status = [&](std::string_view s) {
    if (!control->stopped.load()) set_ws_status(app, s);
  };

  auto auth = app.registry ? app.registry->try_get<auth::AuthService>() : nullptr;
  if (!auth) {
    status("disconnected");
    co_return;
  }
  if (auto restored = auth->restore_session(); !restored)
    log::line("websocket session restore failed: ", restored.error().text());
  auto token = auth->current_session_token();
  if (!token || !*token) {
    status("disconnected");
    co_return;
  }
  auto endpoint = parse_ws_url(auth->endpoints().websocket_url);
  if (!endpoint) {
    log::line("websocket url parse failed: ", endpoint.error().text());
    status("disconnected");
    co_return;
  }
  const std::string target = session_target(*endpoint, args.client_id, **token);

  status("connecting");
  auto executor = co_await asio::this_coro::executor;
  auto connected = co_await WsConnection::connect(executor, *endpoint, target, args.client_options);
  if (!connected) {
    log::line("websocket connect failed: ", connected.error().text());
    status("disconnected");
    co_return;
  }
  std::shared_ptr<WsConnection> conn = std::move(*connected);
  if (control->stopped.load()) {
    conn->close_socket();
    co_return;
  }
  status("connected");
  if (args.reconnect) co_await reconnect_sync(app);

  WsSyncState state;
  auto handled = std::make_shared<AsyncQueue<Ack>>(executor);
  auto taken = std::make_shared<AsyncQueue<Ack>>(executor);
  auto timer = std::make_shared<asio::steady_timer>(executor);
  asio::co_spawn(executor, read_frames(conn, control, handled), asio::detached);
  asio::co_spawn(executor, tick(timer, control, taken, args.timings.catch_up_period), asio::detached);

  while (true) {
    auto event = co_await control->events.pop();
    if (!event) break;  // the hub is gone: end without waiting on the peer
    if (event->kind == SessionEvent::Kind::Stop || control->stopped.load()) {
      if (auto closed = co_await conn->close(); !closed)
        log::line("websocket close failed: ", closed.error().text());
      break;
    }
    if (event->kind == SessionEvent::Kind::Tick) {
      taken->push(Ack{});
      if (auto pulled = co_await anti_entropy_pull(app, std::nullopt); !pulled)
        log::line("websocket anti-entropy deferred: ", pulled.error().text());
      continue;
    }
    WsMessage& m = event->frame;
    bool leave = false;
    switch (m.kind) {
      case WsMessage::Kind::Text:
        co_await handle_ws_message(app, state, std::move(m.data));
        break;
      case WsMessage::Kind::Binary:
        if (text::is_valid_utf8(m.data)) co_await handle_ws_message(app, state, std::move(m.data));
        break;
      case WsMessage::Kind::Close:
      case WsMessage::Kind::End:
        leave = true;
        break;
      case WsMessage::Kind::Error:
        log::line("websocket read error: ", m.data);
        leave = true;
        break;
    }
    if (leave) break;
    handled->push(Ack{});
  }

  status("disconnected");
  control->events.close();
  handled->close();
  taken->close();
  timer->cancel();
  conn->close_socket();
}

}  // namespace tavrenlok::ws_sync
