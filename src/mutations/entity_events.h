// Entity change events: what a committed change did to each record it
// touched, as the interface receives it, and the reply record of the plan
// commands. Events are built inside the change's transaction, after the
// operations were applied and before COMMIT, by comparing each key's
// before-image with the row as it stands now.
// Thread-safety: build_entity_events uses the caller's connection under the
// caller's lock; the writers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_key.h"

namespace tavrenlok::mutations {

struct EntityEvent {
  // "ENTITY_CREATED", "ENTITY_UPDATED", "ENTITY_DELETED" or "SETTINGS_UPDATE".
  std::string type;
  json::Json payload;
  bool operator==(const EntityEvent&) const = default;
};

// One event per key in key order (none for a settings row that is gone).
// Contents are not compared: a record written unchanged is still "updated".
Result<std::vector<EntityEvent>> build_entity_events(sqlite::Database& conn, const KeySet& keys,
                                                     const BeforeImages& before);

// `[{"type":…,"payload":…},…]`, compact, payload members in key order.
std::string serialize_entity_events(const std::vector<EntityEvent>& events);

// The reply of the plan commands; absent members are left out.
struct MutationCommandResult {
  std::optional<std::string> mutation_id;
  std::vector<EntityEvent> events;
  std::optional<uint32_t> affected_count;
  std::optional<uint32_t> removed_count;
  std::optional<bool> has_more;
  std::optional<uint32_t> deleted_count;
};

// The reply text of a plan command, members in the order mutationId,
// events, affectedCount, removedCount, hasMore, deletedCount; an error
// text passes through unchanged.
Result<json::JsonText> write_mutation_result(const Result<MutationCommandResult>& result);

}  // namespace tavrenlok::mutations
