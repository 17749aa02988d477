// The websocket hub: one task for the life of the process that decides when
// a websocket session runs. It keeps the interface's client id, whether a
// connection is wanted, a retry counter and at most one session. When a
// wanted session ends, it waits 1, 2, 4, 8 and 16 seconds before the next
// ones; when one ends after five such waits in a row it runs the catch-up
// sync run and then waits 30 seconds. The commands reach it only through
// its command channel (WebSocketHub::sender) and the shared status byte.
//
// A session the hub has stopped is forgotten at once; its end is not
// awaited, and a later end of it never counts as the end of the current
// one.
// Thread-safety: the hub's state belongs to its task; the sender may be
// called from any thread and never waits.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <future>

#include "app_state/shell_state.h"
#include "app_state/state_registry.h"
#include "platform/platform.h"
#include "ws_sync/ws_session.h"

namespace tavrenlok::ws_sync {

struct HubOptions {
  WsTimings timings;
  WsClientOptions client_options;
  // The session task; ws_session unless a test replaces it.
  std::function<boost::asio::awaitable<void>(SessionArgs)> session;
  // The catch-up run after repeated failures; reconnect_sync unless a test
  // replaces it.
  std::function<boost::asio::awaitable<void>(AppHandle)> catch_up;
  // Told of each back-off wait as it begins (tests follow the schedule).
  std::function<void(std::chrono::milliseconds)> on_backoff;
};

// Starts the hub task on the task runtime and registers WebSocketHub with
// its sender and status 0. Called once by the setup step, which lets the
// task run detached; the future (ready when the hub has ended, after the
// registered WebSocketHub was released) serves tests that tear down.
std::future<void> spawn_ws_hub(StateRegistry& registry, platform::Platform platform,
                               HubOptions options = {});

// Releases the hub's command channel, which ends the hub and its session
// (without a Close frame); called once when the process ends, before the
// task runtime shuts down.
void close_ws_hub(const StateRegistry& registry);

}  // namespace tavrenlok::ws_sync
