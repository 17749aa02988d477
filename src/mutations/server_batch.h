// The service's confirmed changes, arriving as numbered sync packets: a
// batch of packets is written into the confirmed copy of the library in one
// transaction, the outbox rows the packets confirm are dropped, the live
// records are rebuilt from the confirmed copy with the remaining outbox
// replayed on top, the sync cursor and the revision advance, and the
// change events of the live records come back. A batch is all or nothing.
//
// The live rebuild covers only the keys the batch and the outbox concern
// (see rebuild_live_records), so a packet costs the same whatever the size
// of the library. Besides the records the packets name, every live row the
// rebuild changed is refreshed and reported too (a confirmation the service
// rewrote can change rows its own packet does not name).
// Thread-safety: any thread; holds the library lock from before BEGIN until
// after the index refresh. The asynchronous sync lock is the callers' to take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "mutations/entity_events.h"

namespace tavrenlok::mutations {

// Errors: "SYNC_CURSOR_MISSING" (no epoch stored), "SYNC_EPOCH_MISMATCH",
// "SYNC_GAP:{cursor}:{seq}", the operation texts, database texts.
Result<std::vector<EntityEvent>> apply_sync_packets(cloud_data::CanonicalDatabase& db,
                                                    const std::vector<json::Json>& packets);

struct SyncCursor {
  std::string epoch;
  int64_t last_applied = 0;
  bool operator==(const SyncCursor&) const = default;
};

// The stored epoch and last applied sequence; none without an epoch.
Result<std::optional<SyncCursor>> read_sync_cursor(cloud_data::CanonicalDatabase& db);

// A packet's "seq" as the batch reads it: an integer within the signed
// 64-bit range, else 0.
int64_t packet_seq(const json::Json& packet);

}  // namespace tavrenlok::mutations
