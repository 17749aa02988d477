// One websocket session: one connection to the service's websocket endpoint
// for as long as it lasts. It reads the session token, connects (statuses
// "connecting", "connected"), optionally runs the catch-up sync run, then
// hands every text frame to handle_ws_message, lets the websocket client
// answer pings, runs a catch-up pull every period, and ends with
// "disconnected" when the service closes, the stream ends, a read fails or
// the hub stops it. A session never retries: that is the hub's business.
//
// Stopping: the hub marks the session stopped and posts a stop event. A
// stopped session sends one Close frame when it is waiting in its loop,
// finishes a catch-up run or handler it is inside (so a sync run is never
// cut in half), and sets no status any more: the hub and the next session
// own the status from then on.
//
// Thread-safety: a session runs on its own strand; SessionControl may be
// used from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "ws_sync/app_handle.h"
#include "ws_sync/async_queue.h"
#include "ws_sync/ws_client.h"

namespace tavrenlok::ws_sync {

struct WsTimings {
  // The first back-off wait of the hub; each further one doubles.
  std::chrono::milliseconds backoff_unit{1000};
  // The hub's wait after a catch-up run, and the cap of its back-off.
  std::chrono::milliseconds slow_wait{30000};
  // The session's catch-up pull period.
  std::chrono::milliseconds catch_up_period{30000};
};

struct SessionEvent {
  enum class Kind { Frame, Tick, Stop } kind = Kind::Stop;
  WsMessage frame;
};

// What the hub holds of a running session.
struct SessionControl {
  explicit SessionControl(boost::asio::any_io_executor executor) : events(std::move(executor)) {}
  AsyncQueue<SessionEvent> events;
  std::atomic<bool> stopped{false};

  // Sets the stop signal: the session stops at its next wait.
  void stop() {
    stopped.store(true);
    events.push(SessionEvent{SessionEvent::Kind::Stop, {}});
  }
};

struct SessionArgs {
  AppHandle app;
  std::string client_id;
  bool reconnect = false;
  std::shared_ptr<SessionControl> control;
  WsTimings timings;
  WsClientOptions client_options;
};

// The session task; runs on `args.control->events`' executor, a strand.
boost::asio::awaitable<void> ws_session(SessionArgs args);

// The request target of the endpoint: its path, then the query pairs
// clientId and sessionId, form-urlencoded.
std::string session_target(const WsUrl& endpoint, std::string_view client_id,
                           std::string_view token);

}  // namespace tavrenlok::ws_sync
