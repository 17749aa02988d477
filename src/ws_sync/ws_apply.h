// What the websocket's messages do to the library: announced packets are
// queued in the session's WsSyncState and applied in sequence order while
// the library's sync lock is free; a hole, another epoch or a packet that
// cannot be applied falls back to a catch-up pull. Also the two locked
// catch-up operations of the websocket: anti_entropy_pull (a pull) and
// reconnect_sync (a whole sync run in mode "reconnect").
//
// Nothing here answers the service; outcomes go to the library, to
// "websocket-sync" events and to standard error.
// Thread-safety: one session calls handle_ws_message for one frame at a
// time; the catch-up operations may run from any task. Lock order: the sync
// lock first, then the connection lock or the WsSyncState lock, never both.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "ws_sync/app_handle.h"
#include "ws_sync/ws_messages.h"

namespace tavrenlok::ws_sync {

// Handles one text frame to its end, including any packet application and
// catch-up pull it starts. Never fails towards the session.
boost::asio::awaitable<void> handle_ws_message(AppHandle app, WsSyncState& state,
                                               std::string text);

// One pass of packet application (tries the sync lock; emits "started",
// one "result" per packet applied, "complete").
boost::asio::awaitable<void> apply_ws_packets(AppHandle app, WsSyncState& state);

// Waits for the sync lock and pulls up to `target` (none: as far as the
// service has packets); emits a "result" when the pull changed anything or
// asks for a reset.
boost::asio::awaitable<Status> anti_entropy_pull(AppHandle app, std::optional<int64_t> target);

// Waits for the sync lock and runs one sync run in mode "reconnect";
// reports through "websocket-sync" and standard error only.
boost::asio::awaitable<void> reconnect_sync(AppHandle app);

// How the read-mode side takes over the read-mode items of a "delta"
// message. The read-mode module registers one in the shared state; while
// none is registered, read-mode deltas are ignored.
struct ReadModeDeltaHandler {
  struct Stored {
    std::optional<int64_t> sync_id;
    std::optional<std::string> fetch_id;  // the item must be fetched
  };
  // Stores one item as a cache row, on the library connection (held).
  std::function<Result<Stored>(sqlite::Database&, const json::Json&)> upsert_from_sync;
  // Stores the read-mode cursor, on the library connection (held).
  std::function<Status(sqlite::Database&, int64_t)> set_last_sync_id;
  // Starts the background fetch of one item and returns at once.
  std::function<void(const AppHandle&, const std::string&)> spawn_fetch;
};

}  // namespace tavrenlok::ws_sync
