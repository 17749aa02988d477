// The change transaction: see mutation_transaction.h.
#include "mutations/mutation_transaction.h"

#include <utility>

#include "cloud_data/metadata.h"
#include "common/time.h"
#include "mutations/change_upkeep.h"
#include "mutations/index_refresh.h"
#include "mutations/inverse_operations.h"
#include "mutations/operations.h"
#include "mutations/outbox.h"

namespace tavrenlok::mutations {

using json::Json;

namespace {

// Raises the integer under `key` by one and answers the new value.
Result<int64_t> next_metadata_int(sqlite::Database& conn, std::string_view key) {
  TAV_TRY_ASSIGN(int64_t value, cloud_data::read_metadata_int_or_zero(conn, key));
  ++value;
  TAV_TRY_STATUS(cloud_data::write_metadata_int(conn, key, value));
  return value;
}

void record_history(HistoryMode& mode, const std::string& mutation_id, const Json& operations,
                    std::optional<Json>& inverse) {
  if (mode.replay) {
    HistoryEntry entry = std::move(*mode.replay);
    entry.mutation_id = mutation_id;
    if (mode.action == HistoryAction::Redo) {
      push_undo(std::move(entry));
    } else {
      push_redo(std::move(entry));
    }
    return;
  }
  if (!inverse) return;
  // Without an id from the random source the change stays committed but
  // out of the history.
  auto id = new_uuid_text();
  if (!id) return;
  record_history_entry(
      HistoryEntry{std::move(*id), mutation_id, operations, std::move(*inverse)});
}

}  // namespace

Result<MutationOutcome> run_mutation_transaction(cloud_data::CanonicalDatabase& db,
                                                 HistoryMode mode, const PlanningStep& plan) {
  TAV_TRY_ASSIGN(std::string mutation_id, new_uuid_text());
  const int64_t now = time::now_seconds();

  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  sqlite::Database& c = *conn;
  TAV_TRY_ASSIGN(sqlite::Transaction txn, sqlite::Transaction::begin(c));

  TAV_TRY_ASSIGN(Json operations, plan(c));
  if (!operations.is_array()) return fail("Operations must be an array");
  if (operations.empty()) return MutationOutcome{};  // rolled back: nothing written

  TAV_TRY_ASSIGN(KeySet named, collect_operation_keys(operations));
  TAV_TRY_ASSIGN(BeforeImages before, load_before_images(c, named));
  std::optional<Json> inverse;
  if (!mode.replay && is_undoable(operations, mode.skip_history)) {
    TAV_TRY_ASSIGN(inverse, invert_operations(c, operations, &before));
  }
  TAV_TRY_ASSIGN(int64_t seq, next_metadata_int(c, "next_client_seq"));
  TAV_TRY_STATUS(outbox::enqueue(c, mutation_id, seq, operations_to_text(operations), now));
  TAV_TRY_ASSIGN(KeySet touched,
                 apply_operations(c, RecordTable::Live, operations, false, nullptr, &before));
  TAV_TRY_STATUS(next_metadata_int(c, "revision"));
  TAV_TRY_ASSIGN(std::vector<EntityEvent> events, build_entity_events(c, touched, before));
  // The full-text rows last: a write after them would make the full-text
  // table write its pending changes out once more before the commit does.
  TAV_TRY_STATUS(refresh_fts_rows(c, touched));
  TAV_TRY_STATUS(txn.commit());

  refresh_index_after_commit(db, c, touched);
  record_history(mode, mutation_id, operations, inverse);
  return MutationOutcome{std::move(mutation_id), std::move(events)};
}

}  // namespace tavrenlok::mutations
