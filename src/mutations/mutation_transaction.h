// The one road of every local change to the library. In a single
// transaction on the library database it queues the change as an outbox
// row, applies it to the live records, refreshes their full-text rows,
// raises the revision and builds the entity change events; after COMMIT it
// brings the query index up to date and records undo history. The change
// itself is an operation list that the caller's planning step builds inside
// that transaction, so that the checks it makes against the current
// records and the writes are atomic. Every local change runs this: the
// mutate commands, the plans, and undo and redo.
//
// A change that committed is answered as committed, whatever happens to
// the index afterwards.
// Thread-safety: any thread; the library lock is held from before BEGIN
// until the history step is done. Lock order: library lock, index write
// lock (released again), then the UNDO and REDO stack locks one at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_events.h"
#include "mutations/history_stacks.h"

namespace tavrenlok::mutations {

enum class HistoryAction { Undo, Redo };

// How a run enters the undo history: a new change (recorded when undoable
// and not skipped), or the replay of an entry by undo or redo (which moves
// the entry to the other stack instead).
struct HistoryMode {
  std::optional<HistoryEntry> replay;
  std::optional<HistoryAction> action;
  bool skip_history = false;

  static HistoryMode new_change(bool skip_history) { return HistoryMode{{}, {}, skip_history}; }
  static HistoryMode replaying(HistoryEntry entry, HistoryAction action) {
    return HistoryMode{std::move(entry), action, false};
  }
};

struct MutationOutcome {
  // Present after every committed change; absent for an empty list.
  std::optional<std::string> mutation_id;
  std::vector<EntityEvent> events;
};

// Builds the operation list inside the open transaction; it may read
// through the connection it is given.
using PlanningStep = std::function<Result<json::Json>(sqlite::Database& conn)>;

Result<MutationOutcome> run_mutation_transaction(cloud_data::CanonicalDatabase& db,
                                                 HistoryMode mode, const PlanningStep& plan);

}  // namespace tavrenlok::mutations
