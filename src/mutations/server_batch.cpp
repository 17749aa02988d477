// Server batch apply and the sync cursor: see server_batch.h.
#include "mutations/server_batch.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "cloud_data/metadata.h"
#include "mutations/change_upkeep.h"
#include "mutations/index_refresh.h"
#include "mutations/operations.h"
#include "mutations/outbox.h"
#include "mutations/outbox_replay.h"

namespace tavrenlok::mutations {

using json::Json;

namespace {

// Gives null both for a packet that is not an object and for a missing member; callers treat the
// two alike.
const Json* member(const Json& packet, const char* name) {
  if (!packet.is_object()) return nullptr;
  auto it = packet.find(name);
  return it == packet.end() ? nullptr : &*it;
}

// Answers none when no sync_epoch row is stored.
Result<std::optional<std::string>> read_epoch(sqlite::Database& conn) {
  return sqlite::query_opt_text(conn, "SELECT value FROM canonical_metadata WHERE key=?1",
                                "sync_epoch");
}

// Drops the outbox row a packet confirms; answers the keys its operations
// named (their live effect now comes from the confirmed copy).
Result<KeySet> drop_confirmed_row(sqlite::Database& conn, const std::string& mutation_id) {
  // The keys returned here are marked dirty by the caller, so the live rows that the dropped row's
  // replay had shaped are rebuilt.
  KeySet keys;
  TAV_TRY_ASSIGN(sqlite::Statement read,
                 conn.prepare_cached("SELECT operations FROM mutation_outbox WHERE mutation_id=?1"));
  read.bind(1, mutation_id);
  TAV_TRY_ASSIGN(bool row, read.step());
  if (row) {
    // A row that cannot be read was never replayed, so it leaves no keys.
    if (auto ops = json::parse(read.column_text_view(0))) {
      if (auto named = collect_operation_keys(*ops)) keys = std::move(*named);
    }
  }
  // The cached statement is reset before the delete runs on the same connection.
  read.reset();
  TAV_TRY_STATUS(outbox::remove(conn, mutation_id));
  return keys;
}

}  // namespace

// Integers are read as they are, so -3 stays -3. An unsigned value above the int64_t maximum
// (9223372036854775808), a float, a string or a missing member all give 0, and 0 is skipped
// against any cursor of 0 or more.
int64_t packet_seq(const Json& packet) {
  const Json* seq = member(packet, "seq");
  if (!seq) return 0;
  if (seq->is_number_unsigned()) {
    const uint64_t v = seq->get<uint64_t>();
    return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(v)
                                                                            : 0;
  }
  if (seq->is_number_integer()) return seq->get<int64_t>();
  return 0;
}

Result<std::vector<EntityEvent>> apply_sync_packets(cloud_data::CanonicalDatabase& db,
                                                    const std::vector<Json>& packets) {
  // An empty batch returns no events without taking the lock, opening a transaction or raising the
  // revision.
  if (packets.empty()) return std::vector<EntityEvent>();
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  sqlite::Database& c = *conn;
  // The whole batch runs in this transaction. Any error return before the commit leaves nothing of
  // the batch, as the gap test shows.
  TAV_TRY_ASSIGN(sqlite::Transaction txn, sqlite::Transaction::begin(c));

  TAV_TRY_ASSIGN(std::optional<std::string> epoch, read_epoch(c));
  if (!epoch) return fail("SYNC_CURSOR_MISSING");
  // The cursor is kept in memory and advanced packet by packet; it is written only once, at the
  // end.
  TAV_TRY_ASSIGN(int64_t cursor, cloud_data::read_metadata_int_or_zero(c, "last_applied_sync_id"));

  // Holds each key's live data before the batch. Only the first image of a key is kept, so a
  // record touched by several packets is compared with its state before the whole batch.
  BeforeImages before;
  KeySet touched;  // the keys the applied packets name
  KeySet dirty;    // every key whose confirmed row or outbox effect changed
  for (const Json& packet : packets) {
    const Json* packet_epoch = member(packet, "epoch");
    const std::string_view given =
        packet_epoch && packet_epoch->is_string() ? std::string_view(packet_epoch->get_ref<const std::string&>())
                                                  : std::string_view();
    // The epoch is checked before the sequence, so even a packet that would be skipped fails on a
    // wrong epoch. A missing or non-text epoch reads as empty.
    if (given != *epoch) return fail("SYNC_EPOCH_MISMATCH");
    const int64_t seq = packet_seq(packet);
    // With cursor 5, packets 6, 6, 7 apply 6, skip the repeated 6 and apply 7. Packets 6, 7, 9
    // fail with "SYNC_GAP:7:9" after 7.
    if (seq <= cursor) continue;
    if (seq != cursor + 1) return fail("SYNC_GAP:" + std::to_string(cursor) + ":" + std::to_string(seq));

    const Json* given_changes = member(packet, "changes");
    // A missing `changes` member is treated as an empty list, so the packet still advances the
    // cursor.
    const Json changes = given_changes ? *given_changes : Json::array();
    TAV_TRY_ASSIGN(KeySet keys, collect_operation_keys(changes));
    for (const EntityKey& key : keys) {
      if (before.contains(key)) continue;
      TAV_TRY_ASSIGN(std::optional<Json> data,
                     load_record_data(c, RecordTable::Live, key.object, key.id));
      before.emplace(key, std::move(data));
    }
    // Writes into the confirmed copy (RecordTable::Base). Any operation error fails the whole
    // batch.
    TAV_TRY_ASSIGN(KeySet applied, apply_operations(c, RecordTable::Base, changes, false));
    dirty.insert(applied.begin(), applied.end());
    dirty.insert(keys.begin(), keys.end());
    touched.insert(keys.begin(), keys.end());
    // A mutationId that is not text drops no outbox row.
    if (const Json* mutation_id = member(packet, "mutationId"); mutation_id && mutation_id->is_string()) {
      TAV_TRY_ASSIGN(KeySet confirmed, drop_confirmed_row(c, mutation_id->get<std::string>()));
      dirty.insert(confirmed.begin(), confirmed.end());
    }
    cursor = seq;
  }

  // Rebuilds only the dirty keys. The rows it reports as changed can include keys that no packet
  // named.
  TAV_TRY_ASSIGN(ChangedRows changed, rebuild_live_records(c, dirty));
  for (auto& [key, previous] : changed) {
    touched.insert(key);
    // For a changed key with no image yet, the previous live text becomes the before image; a
    // parse failure fails the batch.
    if (before.contains(key)) continue;
    std::optional<Json> data;
    if (previous) {
      TAV_TRY_ASSIGN(data, json::parse(*previous));
    }
    before.emplace(key, std::move(data));
  }
  TAV_TRY_STATUS(refresh_fts_rows(c, touched));
  TAV_TRY_STATUS(cloud_data::write_metadata_int(c, "last_applied_sync_id", cursor));
  TAV_TRY_STATUS(cloud_data::write_metadata_int(c, "sync_head_sequence", cursor));
  TAV_TRY_ASSIGN(int64_t revision, cloud_data::read_metadata_int_or_zero(c, "revision"));
  // The revision rises once per non-empty batch, even when every packet in it was skipped.
  TAV_TRY_STATUS(cloud_data::write_metadata_int(c, "revision", revision + 1));
  TAV_TRY_ASSIGN(std::vector<EntityEvent> events, build_entity_events(c, touched, before));
  TAV_TRY_STATUS(txn.commit());

  // Runs after the commit and returns nothing, so the committed batch is answered with its events
  // even when this step fails.
  refresh_index_after_commit(db, c, touched);
  return events;
}

// Reads without a transaction. A stored value that is not a number reads as 0 and "+12" reads as
// 12, as the tests show.
Result<std::optional<SyncCursor>> read_sync_cursor(cloud_data::CanonicalDatabase& db) {
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  TAV_TRY_ASSIGN(std::optional<std::string> epoch, read_epoch(*conn));
  TAV_TRY_ASSIGN(int64_t last, cloud_data::read_metadata_int_or_zero(*conn, "last_applied_sync_id"));
  // Without an epoch, the last applied value read above is discarded.
  if (!epoch) return std::optional<SyncCursor>();
  return std::optional<SyncCursor>(SyncCursor{std::move(*epoch), last});
}

}  // namespace tavrenlok::mutations
