// The plans: each turns a request and the loaded graph into one operation
// list (or a refusal text), reading only the graph and the change time it
// is given. They write nothing; plan_application.h runs them inside the
// change transaction. Every list keeps operations of at most 1000 ids or
// items, and every refusal leaves the library as it was.
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mutation_plans/graph.h"

namespace tavrenlok::mutation_plans {

inline constexpr size_t kSelectionLimit = 1000;
inline constexpr size_t kTagDepthLimit = 5;

// A plan's operations (empty: nothing to change) and its counts.
struct Plan {
  Json operations = Json::array();
  uint32_t count = 0;     // affected, deleted or removed items
  bool has_more = false;  // cleanup: more items wait for another call
};

// Trash, restore, archive or unarchive of the selected bookmarks or
// collections only.
Result<Plan> plan_lifecycle(const EntityGraph& g, const std::string& object,
                            const IdList& entity_ids, const std::string& action,
                            const std::string& now);

// Moves records under `target_id` ("0", "root" or blank: the top level),
// creating `new_parent` first when given (not null).
Result<Plan> plan_move(const EntityGraph& g, const std::string& object, const IdList& entity_ids,
                       const std::string& target_id, const std::optional<Json>& new_parent,
                       const std::string& now);

// The hierarchy checks of a move of collections or tags under `target`.
std::optional<std::string> check_reparent(std::string_view object, const RecordMap& parents,
                                          const IdList& ids, const std::string& target);

// One "permanentDelete" operation with the whole cascade and the clean-up
// of every reference to what it deletes; count = deleted items.
Result<Plan> plan_permanent_delete(const EntityGraph& g, const std::string& object,
                                   const IdList& entity_ids, const std::string& now);

// The pin lists of surviving collections cleaned of deleted ids.
Json pinned_to_top_items(const RecordMap& collections, const IdSet& deleted_collections,
                         const IdSet& deleted_bookmarks, const std::string& now);
// Setting operations that drop deleted ids from the user settings.
void settings_cleanup_operations(Json& ops, const EntityGraph& g, const IdSet& deleted_bookmarks,
                                 const IdSet& deleted_collections, const IdSet& deleted_tags);

// Removes up to 1000 collections or tags that nothing uses, children
// first; count = removed ids, has_more when more qualified.
Result<Plan> plan_cleanup(const EntityGraph& g, const std::string& object);

// Merges of two to five tags or collections into the selected target.
Result<Plan> plan_tag_merge(const EntityGraph& g, const IdList& selected_ids,
                            const std::string& target_id, const std::string& now);
Result<Plan> plan_collection_merge(const EntityGraph& g, const IdList& selected_ids,
                                   const std::string& target_id, const std::string& now);

}  // namespace tavrenlok::mutation_plans
