// The outbox: the queue of local changes not yet confirmed by the service,
// one row per change in `mutation_outbox`, sent in client sequence order.
//
// A row's state, as stored in its `status` column (databases on disk hold
// these exact texts, so they never change):
//
//   pending ---------> in-flight ------> awaiting-packet ---> (removed)
//      |  (take_batch)     |  (accepted, its packet not yet applied)
//      |                   +-----------> (removed: accepted and already
//      |                   |              applied, or refused for good)
//      +----> error <------+  (transport failure, retryable refusal,
//             |  ^            missing or unreadable verdict, or a replay
//             +--+            that failed)
//
// "pending", "error" and "in-flight" rows are sent by the next push; a row
// left "in-flight" by an interrupted run is simply sent again. Rows
// "awaiting-packet" wait for the change packet that carries them and are
// dropped when a snapshot replaces the confirmed copy.
//
// Each transition is one statement on the caller's connection, inside the
// caller's transaction where it needs one. Thread-safety: the caller holds
// the library connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::mutations::outbox {

inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kInFlight = "in-flight";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kAwaitingPacket = "awaiting-packet";

// A new change, "pending" with no retries.
Status enqueue(sqlite::Database& conn, std::string_view mutation_id, int64_t client_seq,
               std::string_view operations, int64_t now);

// A row to send: its id and its stored operations text.
struct SendableRow {
  std::string mutation_id;
  std::string operations;
};

// Up to `limit` rows the next push sends ("pending", "error", "in-flight"),
// in client sequence order. A row whose columns are not text fails the read.
Result<std::vector<SendableRow>> read_sendable(sqlite::Database& conn, int limit);

// Sent and waiting for the service's verdict.
Status mark_in_flight(sqlite::Database& conn, std::string_view mutation_id, int64_t now);

// A failed attempt: "error" with `message`, one more retry counted.
Status mark_failed(sqlite::Database& conn, std::string_view mutation_id, std::string_view message,
                   int64_t now);

// A replay that failed locally: "error" with `message`, no retry counted; a
// row already in error with the same text is left as it is.
Status mark_replay_failed(sqlite::Database& conn, std::string_view mutation_id,
                          std::string_view message, int64_t now);

// Accepted by the service; the change packet that confirms it is still due.
Status mark_awaiting_packet(sqlite::Database& conn, std::string_view mutation_id, int64_t now);

// Confirmed (or refused for good): the row goes.
Status remove(sqlite::Database& conn, std::string_view mutation_id);

// A new confirmed copy covers every accepted change: their rows go.
Status remove_awaiting_packet(sqlite::Database& conn);

}  // namespace tavrenlok::mutations::outbox
