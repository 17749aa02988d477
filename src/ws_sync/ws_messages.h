// What arrives over the websocket, before anything touches the library:
// one frame split into JSON messages, the three message kinds the program
// reads, the checks a "sync_packet" must pass, and the session's queue of
// announced packets (`WsSyncState`) with the bookkeeping rules of hellos
// and packets. Pure functions and one mutex-guarded value.
// Thread-safety: the functions are pure; WsSyncState is guarded by its own
// mutex (never held across a wait, a database call or an event).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/locks.h"

namespace tavrenlok::ws_sync {

// The messages of one text frame: the whole trimmed text when it is one
// JSON value, else every line (split at LF and CR) that is one, in order.
std::vector<json::Json> split_frame(std::string_view frame);

// A "sync_packet" packet that may be queued: a non-empty object whose "seq"
// is an integer from 1 to 2^63-1, whose "epoch" is a text that is not blank
// and whose "changes" is an array.
struct AcceptedPacket {
  int64_t seq = 0;
  std::string epoch;  // untrimmed
  json::Json packet;
};
std::optional<AcceptedPacket> accept_packet(const json::Json& message);

// A "sync_hello": the epoch (empty when missing or not text) and the head
// sequence (0 when missing, fractional, not a number or out of range).
struct Hello {
  std::string epoch;
  int64_t head_seq = 0;
};
Hello read_hello(const json::Json& message);

// The text of a message's "type" member, when it has one.
std::optional<std::string> message_type(const json::Json& message);

struct WsQueue {
  std::string epoch;
  int64_t head_seq = 0;
  std::map<int64_t, json::Json> packets;  // announced, not applied

  // Queues a packet; a packet of another epoch first empties the queue.
  void add_packet(AcceptedPacket p);
  // Takes in the service's position.
  void add_hello(const Hello& h);
  // Drops packets at or below `last_applied` or of another epoch than
  // `local_epoch`; then takes out the packet `last_applied + 1`, if queued,
  // else drops the rest too (they are ahead of the cursor: a pull to the
  // catch-up target fetches them from the service's log).
  std::optional<json::Json> take_next(const std::string& local_epoch, int64_t last_applied);
  // The smallest queued sequence number, or the head when none is queued.
  int64_t catch_up_target() const;
};

// One websocket connection's sync state.
struct WsSyncState {
  PoisonableMutex<WsQueue> queue;
};

}  // namespace tavrenlok::ws_sync
