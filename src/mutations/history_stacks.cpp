// The two process-wide history stacks: see history_stacks.h.
#include "mutations/history_stacks.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/ids.h"
#include "common/locks.h"

namespace tavrenlok::mutations {

namespace {

using Stack = PoisonableMutex<std::vector<HistoryEntry>>;

// Both stacks are heap objects reached through function-local statics. Their creation is
// thread-safe in C++11 and later, and they are never freed.
Stack& stack_of(HistoryStack which) {
  // Created on first use and never destroyed, so calls made while the
  // process exits still find them.
  static Stack* undo = new Stack();
  static Stack* redo = new Stack();
  // Only HistoryStack::Undo selects the undo stack; every other value selects redo.
  return which == HistoryStack::Undo ? *undo : *redo;
}

// Runs `f` on the stack's entries under its lock; a poisoned stack is
// passed over.
template <typename F>
void with_stack(HistoryStack which, F&& f) {
  auto guard = stack_of(which).lock();
  // A poisoned lock yields an empty guard, so `f` is not run and the stack stays as it was.
  if (!guard) return;
  f(**guard);
}

}  // namespace

// The two steps take separate locks. Another thread can therefore see the new UNDO entry while
// REDO still holds its old entries.
void record_history_entry(HistoryEntry entry) {
  push_undo(std::move(entry));
  with_stack(HistoryStack::Redo, [](std::vector<HistoryEntry>& s) { s.clear(); });
}

void push_undo(HistoryEntry entry) {
  with_stack(HistoryStack::Undo, [&](std::vector<HistoryEntry>& s) { s.push_back(std::move(entry)); });
}

void push_redo(HistoryEntry entry) {
  with_stack(HistoryStack::Redo, [&](std::vector<HistoryEntry>& s) { s.push_back(std::move(entry)); });
}

// Moves the newest entry out before popping, so the entry is not copied. `taken` stays empty when
// the stack is empty or poisoned.
std::optional<HistoryEntry> pop_history_entry(HistoryStack stack) {
  std::optional<HistoryEntry> taken;
  with_stack(stack, [&](std::vector<HistoryEntry>& s) {
    if (s.empty()) return;
    taken = std::move(s.back());
    s.pop_back();
  });
  return taken;
}

// Exact string comparison: "M" or "m " do not match "m". Removes every match on both stacks.
void forget_mutation_history(std::string_view mutation_id) {
  for (HistoryStack which : {HistoryStack::Undo, HistoryStack::Redo}) {
    with_stack(which, [&](std::vector<HistoryEntry>& s) {
      std::erase_if(s, [&](const HistoryEntry& e) { return e.mutation_id == mutation_id; });
    });
  }
}

void clear_mutation_history() {
  for (HistoryStack which : {HistoryStack::Undo, HistoryStack::Redo}) {
    with_stack(which, [](std::vector<HistoryEntry>& s) { s.clear(); });
  }
}

// Copies under the lock, so the caller can read the result after the lock is released.
std::vector<HistoryEntry> history_snapshot(HistoryStack stack) {
  std::vector<HistoryEntry> copy;
  with_stack(stack, [&](std::vector<HistoryEntry>& s) { copy = s; });
  return copy;
}

// Turns an exception from the UUID generator into an error result carrying its message.
Result<std::string> new_uuid_text() {
  try {
    return ids::uuid_v4();
  } catch (const std::exception& e) {
    return fail(std::string("Unable to read the system random source: ") + e.what());
  }
}

}  // namespace tavrenlok::mutations
