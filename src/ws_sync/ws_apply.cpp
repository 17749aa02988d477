// Websocket message handling and the catch-up operations: see ws_apply.h.
#include "ws_sync/ws_apply.h"

#include "auth/auth_service.h"
#include "cloud_data/canonical_database.h"
#include "common/log.h"
#include "mutations/server_batch.h"
#include "sync/sync_run.h"
#include "ws_sync/sync_events.h"

namespace tavrenlok::ws_sync {

namespace {

using json::Json;

// The two shared services that every operation here needs, looked up afresh from the registry on
// each call.
struct Services {
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<cloud_data::CanonicalDatabase> database;
};

// Both are registered at setup, before any session exists.
std::optional<Services> services(const AppHandle& app) {
  // A null registry or a missing service yields nothing: the handlers then return quietly, and
  // anti_entropy_pull fails with the auth-required code.
  if (!app.registry) return std::nullopt;
  Services s{app.registry->try_get<auth::AuthService>(),
             app.registry->try_get<cloud_data::CanonicalDatabase>()};
  if (!s.auth || !s.database) return std::nullopt;
  return s;
}

// The target of a catch-up: the smallest queued number, else the head; 0
// when the state's lock is poisoned.
int64_t catch_up_target(WsSyncState& state) {
  // An empty lock result means the queue is unusable, and the value 0 then stands in for "no
  // target".
  auto q = state.queue.lock();
  return q ? (*q)->catch_up_target() : 0;
}

// Validates the packet and queues it; the inner scope releases the queue lock before the apply
// pass, which locks the queue again, and it is not held across a suspension.
boost::asio::awaitable<void> handle_packet(AppHandle app, WsSyncState& state, const Json& message) {
  auto packet = accept_packet(message);
  if (!packet) {
    log::line("Ignored malformed WebSocket sync packet");
    co_return;
  }
  {
    auto q = state.queue.lock();
    if (!q) co_return;
    (*q)->add_packet(std::move(*packet));
  }
  co_await apply_ws_packets(app, state);
}

// Records the hello, whose head then serves as the catch-up target when nothing is queued, and
// compares it with the library. With no cursor or another epoch, it pulls up to the head. With the
// same epoch but behind, it runs a pass. At or past the head, it does nothing. Example: cursor
// epoch-1 at 10 and hello epoch-1 head 15 give a pass; with an empty queue the pass pulls to 15.
boost::asio::awaitable<void> handle_hello(AppHandle app, WsSyncState& state, const Json& message) {
  const Hello hello = read_hello(message);
  {
    auto q = state.queue.lock();
    if (!q) co_return;
    (*q)->add_hello(hello);
  }
  auto s = services(app);
  if (!s) co_return;
  auto cursor = mutations::read_sync_cursor(*s->database);
  // A cursor that cannot be read stops the hello here, after it has been queued.
  if (!cursor) co_return;
  if (!*cursor || (*cursor)->epoch != hello.epoch) {
    if (auto pulled = co_await anti_entropy_pull(app, hello.head_seq); !pulled)
      log::line("catch-up pull failed: ", pulled.error().text());
  } else if ((*cursor)->last_applied < hello.head_seq) {
    co_await apply_ws_packets(app, state);
  }
}

// Only items whose "object" is "read_mode" are handed on, and only while a session token and a
// registered handler exist. All items are stored under one hold of the connection lock. Item
// failures are logged and skipped. The greatest sync id seen is saved once as the cursor: ids 4, 9
// and 7 store 9.
void handle_delta(const AppHandle& app, const Json& message) {
  auto it = message.find("deltas");
  if (it == message.end() || !it->is_array() || it->empty()) return;
  std::vector<const Json*> items;
  for (const Json& d : *it) {
    if (!d.is_object()) continue;
    auto object = d.find("object");
    if (object != d.end() && object->is_string() && object->get_ref<const std::string&>() == "read_mode")
      items.push_back(&d);
  }
  if (items.empty()) return;
  auto s = services(app);
  if (!s) return;
  auto token = s->auth->current_session_token();
  // Fails on a token lookup error and on the absence of any session.
  if (!token || !*token) return;
  auto handler = app.registry->try_get<ReadModeDeltaHandler>();
  if (!handler) return;

  std::vector<std::string> fetches;
  {
    auto conn = s->database->connection.lock();
    if (!conn) return;
    int64_t greatest = 0;
    for (const Json* item : items) {
      auto stored = handler->upsert_from_sync(**conn, *item);
      if (!stored) {
        log::line("read-mode queue failed: ", stored.error().text());
        continue;
      }
      if (stored->sync_id) greatest = std::max(greatest, *stored->sync_id);
      if (stored->fetch_id) fetches.push_back(*stored->fetch_id);
    }
    // The cursor stays untouched unless some stored item reported a positive sync id.
    if (greatest > 0) {
      if (auto kept = handler->set_last_sync_id(**conn, greatest); !kept)
        log::line("read-mode sync cursor failed: ", kept.error().text());
    }
  }
  // Fetches start only after the connection lock has been released.
  for (const auto& id : fetches) handler->spawn_fetch(app, id);
}

}  // namespace

boost::asio::awaitable<void> handle_ws_message(AppHandle app, WsSyncState& state, std::string text) {
  // One frame may hold several messages; they run in order, each awaited before the next, and
  // unknown or untyped ones are skipped.
  for (const Json& message : split_frame(text)) {
    const auto type = message_type(message);
    if (!type) continue;
    if (*type == "sync_packet") {
      co_await handle_packet(app, state, message);
    } else if (*type == "sync_hello") {
      co_await handle_hello(app, state, message);
    } else if (*type == "delta") {
      handle_delta(app, message);
    }
  }
}

// Both the owner check and a busy sync lock end the pass without events, leaving queued packets
// for a later pass. Example: packet 11 waits while the lock is held, and the pass for 12 then
// applies 11 and 12 together. The cursor is reread on every loop because each applied packet
// advances it.
boost::asio::awaitable<void> apply_ws_packets(AppHandle app, WsSyncState& state) {
  auto s = services(app);
  if (!s) co_return;
  if (auto owned = co_await sync::check_library_owner(*s->auth, *s->database); !owned) co_return;
  auto lock = s->database->sync_lock.try_lock();
  if (!lock) co_return;
  emit_websocket_sync(app, WebsocketSyncPayload{"started"});

  // The catch-up pull takes the sync lock itself: this pass lets go first.
  std::optional<int64_t> pull_target;
  while (true) {
    auto read = mutations::read_sync_cursor(*s->database);
    if (!read) {
      log::line("websocket cursor read failed: ", read.error().text());
      break;
    }
    const auto& cursor = *read;
    // A library with no cursor has nothing to apply against, so everything up to the queue's head
    // is pulled.
    if (!cursor) {
      auto q = state.queue.lock();
      pull_target = q ? (*q)->head_seq : 0;
      break;
    }
    std::optional<Json> next;
    {
      auto q = state.queue.lock();
      if (!q) break;
      // Yields only the packet that directly follows the cursor in its epoch, if that packet is
      // queued.
      next = (*q)->take_next(cursor->epoch, cursor->last_applied);
    }
    if (next) {
      std::vector<Json> one;
      one.push_back(std::move(*next));
      // Packets are applied one at a time so that each one gets its own "result" event.
      auto events = mutations::apply_sync_packets(*s->database, one);
      if (events) {
        emit_websocket_sync(app, WebsocketSyncPayload{"result", std::move(*events),
                                                      std::vector<Json>{}, false, std::nullopt});
        continue;
      }
      const std::string& e = events.error().text();
      log::line("websocket packet apply failed: ", e);
      // Only a gap or an epoch mismatch leads to a pull; any other apply error just ends the pass.
      if (e.starts_with("SYNC_GAP") || e == "SYNC_EPOCH_MISMATCH") pull_target = catch_up_target(state);
      break;
    }
    // With no next packet, a pull happens only when the target lies past the cursor. Example:
    // cursor 10 with 12 queued pulls to 12. A stale 11 arriving after the cursor reached 12 gives
    // no pull.
    const int64_t target = catch_up_target(state);
    if (target > cursor->last_applied) pull_target = target;
    break;
  }
  if (pull_target) {
    lock->unlock();
    if (auto pulled = co_await anti_entropy_pull(app, *pull_target); !pulled)
      log::line("catch-up pull failed: ", pulled.error().text());
  }
  // "complete" follows "started" on every path past the lock, including failures, and it comes
  // after any pull's "result".
  emit_websocket_sync(app, WebsocketSyncPayload{"complete"});
}

// The steps run in this order: services, owner check, waiting for the sync lock, session restore,
// then token. Each failure comes back as the Status, and a successful pull reports through
// emit_sync_result only.
boost::asio::awaitable<Status> anti_entropy_pull(AppHandle app, std::optional<int64_t> target) {
  auto s = services(app);
  if (!s) co_return fail(std::string(auth::kAuthRequired));
  if (auto owned = co_await sync::check_library_owner(*s->auth, *s->database); !owned)
    co_return fail(owned.error());
  auto guard = co_await s->database->sync_lock.lock();
  if (auto restored = s->auth->restore_session(); !restored) co_return fail(restored.error());
  auto token = s->auth->current_session_token();
  if (!token) co_return fail(token.error());
  // A token lookup that succeeds but finds no session counts as auth required.
  if (!*token) co_return fail(std::string(auth::kAuthRequired));
  sync::SyncRunResult result;
  auto pulled = co_await sync::sync_pull(target, *s->auth, *s->database, **token, result);
  if (!pulled) co_return fail(pulled.error());
  emit_sync_result(app, result);
  co_return Status{};
}

// An owner check that fails, or a run that fails, becomes an "error" event carrying the failure
// text. The sync lock is held for the whole run and released on return.
boost::asio::awaitable<void> reconnect_sync(AppHandle app) {
  auto s = services(app);
  if (!s) co_return;
  if (auto owned = co_await sync::check_library_owner(*s->auth, *s->database); !owned) {
    log::line("websocket reconnect sync failed: ", owned.error().text());
    emit_websocket_sync(app, WebsocketSyncPayload{"error", std::nullopt, std::nullopt, std::nullopt,
                                                  owned.error().text()});
    co_return;
  }
  auto guard = co_await s->database->sync_lock.lock();
  std::string mode(sync::kReconnectMode);
  auto run = co_await sync::sync_push_run(*s->auth, *s->database, std::move(mode));
  if (!run) {
    log::line("websocket reconnect sync failed: ", run.error().text());
    emit_websocket_sync(app, WebsocketSyncPayload{"error", std::nullopt, std::nullopt, std::nullopt,
                                                  run.error().text()});
    co_return;
  }
  emit_sync_result(app, *run);
}

}  // namespace tavrenlok::ws_sync
