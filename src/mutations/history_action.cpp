// Undo and redo: see history_action.h.
#include "mutations/history_action.h"

#include "mutations/history_stacks.h"
#include "mutations/entity_events.h"
#include "mutations/mutation_transaction.h"

namespace tavrenlok::mutations {

// Takes the entry before starting the transaction. An empty stack answers at once without touching
// the database.
json::JsonText history_action(cloud_data::CanonicalDatabase& db, std::string_view action) {
  const bool redo = action == "redo";
  std::optional<HistoryEntry> entry = pop_history_entry(
      redo ? HistoryStack::Redo : HistoryStack::Undo);
  if (!entry) return json::OrderedWriter().string("status", "empty").raw("events", "[]").finish();

  // Copies the operation list now, because the next statement moves the whole entry into
  // HistoryMode while the callback still needs the list.
  json::Json replayed = redo ? entry->operations : entry->inverse;
  auto outcome = run_mutation_transaction(
      db, HistoryMode::replaying(std::move(*entry), redo ? HistoryAction::Redo : HistoryAction::Undo),
      [&](sqlite::Database&) -> Result<json::Json> { return replayed; });
  // A result without a mutation id is turned into the error reply, just like a failed run.
  if (outcome && !outcome->mutation_id) outcome = fail("Mutation did not produce an id");
  if (!outcome) {
    return json::OrderedWriter()
        .string("status", "error")
        .string("error", outcome.error().text())
        .raw("events", "[]")
        .finish();
  }
  return json::OrderedWriter()
      .string("status", "success")
      .string("mutationId", *outcome->mutation_id)
      .raw("events", serialize_entity_events(outcome->events))
      .finish();
}

}  // namespace tavrenlok::mutations
