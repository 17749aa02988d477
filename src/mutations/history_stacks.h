// The undo and redo history of library changes made in this process: one
// entry per undoable change (its forward operations and their inverse), kept
// on two process-wide stacks. The history lives in memory only; logout
// empties it and the sync push drops the entries of changes the service
// refused for good.
//
// Thread-safety: every function may be called from any thread. Each stack
// has its own mutex; no function holds both at once, and none takes any
// other lock while holding one, so callers may call in while they hold the
// library lock. A stack whose mutex was poisoned by a failed holder is
// passed over silently: pushes and clearings leave it as it was, and taking
// an entry from it finds none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::mutations {

struct HistoryEntry {
  // Random id given when the entry is made; nothing reads it.
  std::string id;
  // The change that last applied the entry: first the change that made it,
  // then its latest successful undo or redo.
  std::string mutation_id;
  // The forward operation list and its inverse; never changed afterwards.
  json::Json operations;
  json::Json inverse;
};

enum class HistoryStack { Undo, Redo };

// Pushes `entry` onto UNDO, then empties REDO (one lock after the other).
void record_history_entry(HistoryEntry entry);

void push_undo(HistoryEntry entry);
void push_redo(HistoryEntry entry);

// Takes the newest entry off `stack`; none when it is empty or poisoned.
std::optional<HistoryEntry> pop_history_entry(HistoryStack stack);

// Removes every entry carrying exactly `mutation_id` from UNDO, then REDO.
void forget_mutation_history(std::string_view mutation_id);

// Empties UNDO, then REDO. Logout calls this.
void clear_mutation_history();

// A copy of `stack`, oldest entry first (empty when poisoned).
std::vector<HistoryEntry> history_snapshot(HistoryStack stack);

// A fresh random (version 4) UUID in lower-case hyphenated form, or an error
// text when the system's random source fails.
Result<std::string> new_uuid_text();

}  // namespace tavrenlok::mutations
