// The live records as the confirmed copy with every queued local change
// replayed on top, in client sequence order: the outbox replay and the two
// ways of rebuilding the live table from the confirmed copy.
//
// One bad outbox row never stops the others: a row whose operations cannot
// be read, or whose replay fails, is rolled back on its own, marked "error"
// with the failure's text, and skipped; the rest is replayed.
//
// The keyed rebuild gives exactly the live table the full rebuild gives
// while the live table already equals the confirmed copy plus the replayed
// outbox everywhere outside the keys it is told of: every other key is
// unchanged by both. It restores from the confirmed copy only the keys it
// is told of and the keys the outbox rows name, then replays; should a
// replayed row write a row outside those keys (a create without an id, or
// stored data whose `_id` differs from its row id), it falls back to the
// full rebuild within the same transaction.
// Thread-safety: the caller's connection, under the library lock, inside
// the caller's transaction.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_key.h"

namespace tavrenlok::mutations {

// Applies every outbox row's operations to the live records (patches of
// absent rows skipped), whatever the row's status. Never deletes a row.
Status replay_outbox(sqlite::Database& conn);

// Replaces every live record by the confirmed copy, then replays the outbox.
Status rebuild_live_from_base(sqlite::Database& conn);

// The live rows a rebuild changed (data, a text column, or presence), each
// with its data text from before (none when it had no row).
using ChangedRows = std::map<EntityKey, std::optional<std::string>>;

// The rebuild for a change of the confirmed copy or of the outbox that
// concerns `dirty` only (the keys whose confirmed rows changed, and the
// keys of outbox rows that were removed).
Result<ChangedRows> rebuild_live_records(sqlite::Database& conn, const KeySet& dirty);

}  // namespace tavrenlok::mutations
