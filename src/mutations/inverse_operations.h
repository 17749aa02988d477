// Undo support: whether a change can be undone, and the operation list that
// puts every record and setting it touches back as it stands now. The
// inverse is computed inside the change's transaction before the forward
// list is applied, so every row read still holds its value from before.
// Thread-safety: invert_operations reads through the caller's connection
// under the caller's lock; the rest is pure.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_key.h"

namespace tavrenlok::mutations {

using json::Json;

// True when `skip_history` is false and the list holds at least one
// operation besides the guards, every one of them a "patch", "patchEach" or
// "setting".
bool is_undoable(const Json& operations, bool skip_history);

// The inverse list (settings and patchEach operations only), inverses in
// the reverse order of their forward operations. Rows are read from the
// live records, or taken from `current` when it holds their key (the
// before-images of the same change, read in the same transaction).
Result<Json> invert_operations(sqlite::Database& conn, const Json& operations,
                               const BeforeImages* current = nullptr);

// The patch that restores the members `patch` will change in `current`:
// every member it merges (members it adds come back as null) and, for an
// array operation, the whole array (the empty array when there was none).
Json invert_patch(const Json& patch, const Json& current);

// The setting value that restores `previous` after `forward` is stored
// (merged into it when both are objects, replacing it otherwise).
Json invert_value(const Json& previous, const Json& forward);

// Compact JSON text, members in key order: the outbox row's operations.
std::string operations_to_text(const Json& operations);

}  // namespace tavrenlok::mutations
