// The command `history_action`: undo (the newest UNDO entry's inverse) or
// redo (the newest REDO entry's operations), replayed as a new change
// through the change transaction, with its own mutation id, outbox row and
// events. The entry moves to the other stack when the replay commits and is
// dropped when it fails.
// Thread-safety: any thread; the stack lock is held only while the entry is
// taken, before the library lock.
#pragma once

#include <string_view>

#include "cloud_data/canonical_database.h"
#include "common/json.h"

namespace tavrenlok::mutations {

// {"status":"success","mutationId":…,"events":[…]}, {"status":"empty",
// "events":[]} or {"status":"error","error":…,"events":[]}. Exactly
// "redo" redoes; any other action undoes.
json::JsonText history_action(cloud_data::CanonicalDatabase& db, std::string_view action);

}  // namespace tavrenlok::mutations
