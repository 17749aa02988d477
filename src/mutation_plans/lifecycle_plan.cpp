// Trash, restore, archive and unarchive of a selection: see plans.h.
// Only the selected records change; a collection's contents keep their
// state, so restoring it brings back exactly what was there.
#include <algorithm>
#include <unordered_map>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plans.h"
#include "mutation_plans/privacy.h"

namespace tavrenlok::mutation_plans {

namespace {

// Describes one lifecycle action: the member to patch, the value to write, and a predicate that
// tells whether a record would actually change.
struct Action {
  const char* member;
  bool value;
  bool (*changes)(const Record&);
};

// Archive and unarchive leave trashed records alone; trash changes any record not yet deleted, and
// restore changes any record that is deleted. The flags are read through Record::flag, so the text
// "true" counts as not set.
std::optional<Action> action_of(std::string_view action) {
  if (action == "trash") return Action{"isDeleted", true, [](const Record& r) { return !r.flag(kIsDeleted); }};
  if (action == "restore") return Action{"isDeleted", false, [](const Record& r) { return r.flag(kIsDeleted); }};
  if (action == "archive")
    return Action{"isArchived", true,
                  [](const Record& r) { return !r.flag(kIsArchived) && !r.flag(kIsDeleted); }};
  if (action == "unarchive")
    return Action{"isArchived", false,
                  [](const Record& r) { return r.flag(kIsArchived) && !r.flag(kIsDeleted); }};
  return std::nullopt;
}

// Returns the refusal message, or nothing when private mode is unlocked or there is no private
// data. It dereferences g.find without a check, so every id must already be known to exist.
std::optional<std::string> private_refusal(const EntityGraph& g, const std::string& object,
                                           const IdList& ids) {
  if (!private_mode_locked(g)) return std::nullopt;
  const PrivateSets p = PrivateSets::of(g);
  if (p.empty()) return std::nullopt;
  if (object == "bookmarks") {
    for (const std::string& id : ids)
      if (is_private_record(*g.find(object, id), p)) return "Unlock private mode before changing private items.";
    return std::nullopt;
  }
  // The branch is the selected collections plus all their descendants through normalized parents.
  // Any private collection in it refuses the action, so selecting priv itself is refused here.
  const IdSet branch = subtree_ids(g.collections(), ids);
  for (const std::string& id : branch)
    if (p.collections.contains(id))
      return "Unlock private mode because this collection contains a private branch.";
  for (const auto& [key, b] : g.bookmarks()) {
    const std::string* parent = b.parent();
    // A bookmark is matched by its stored parent text against the branch, then tested for privacy.
    // For example, pb under c2 blocks restoring or trashing c2 or c1.
    if (parent && branch.contains(*parent) && is_private_record(b, p))
      return "Unlock private mode because this collection contains private items.";
  }
  return std::nullopt;
}

}  // namespace

// The checks run in a fixed order: empty selection, size limit, object, archive on collections,
// unknown action, missing records, protected trash, then privacy. Each returns the first refusal
// it meets.
Result<Plan> plan_lifecycle(const EntityGraph& g, const std::string& object,
                            const IdList& entity_ids, const std::string& action,
                            const std::string& now) {
  const IdList ids = dedupe_trimmed_ids(entity_ids);
  if (ids.empty()) return fail("Select at least one item.");
  // The limit applies after deduplication: 1000 distinct ids pass, and 1001 are refused.
  if (ids.size() > kSelectionLimit)
    return fail("Lifecycle actions are limited to " + std::to_string(kSelectionLimit) + " items.");
  if (object != "bookmarks" && object != "collections")
    return fail("Unsupported lifecycle object: " + object);
  std::optional<Action> act = action_of(action);
  if (object == "collections" && (action == "archive" || action == "unarchive"))
    return fail("Collections can be trashed or restored, but not archived.");
  if (!act) return fail("Unsupported lifecycle action: " + action);

  // The selected records are read one by one: a change of a few records
  // does not read the whole library.
  std::vector<const Record*> records;
  for (const std::string& id : ids) {
    const Record* r = g.find(object, id);
    if (!r) return fail("One or more selected items are no longer available. Sync and retry.");
    records.push_back(r);
  }
  if (object == "collections" && action == "trash" &&
      std::any_of(records.begin(), records.end(), [](const Record* r) { return r->flag(kIsProtected); }))
    return fail("Protected collections cannot be moved to Trash.");
  // This runs after every record has been found, which private_refusal relies on when it
  // dereferences lookups.
  if (auto refusal = private_refusal(g, object, ids)) return fail(*refusal);

  IdList changed;
  // `records` is indexed in parallel with `ids`, so the changed ids keep the selection order.
  for (size_t i = 0; i < ids.size(); ++i)
    if (act->changes(*records[i])) changed.push_back(ids[i]);
  Plan plan;
  // When no record would change, the plan comes back with no operations instead of a refusal.
  if (changed.empty()) return plan;
  plan.count = static_cast<uint32_t>(changed.size());
  // The guard operation comes before the patch and carries the same ids and the requested action.
  // `count` equals the number of changed ids.
  plan.operations.push_back(
      {{"action", action}, {"ids", to_json_list(changed)}, {"kind", "lifecycleGuard"}, {"object", object}});
  plan.operations.push_back({{"ids", to_json_list(changed)},
                             {"kind", "patch"},
                             {"object", object},
                             {"patch", {{act->member, act->value}, {"updatedAt", now}}}});
  return plan;
}

}  // namespace tavrenlok::mutation_plans
