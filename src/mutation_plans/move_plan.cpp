// Moving records under another parent, optionally created in the same
// change: see plans.h. A record's place is always its normalized parent.
#include "common/text.h"
#include "mutation_plans/helpers.h"
#include "mutation_plans/plans.h"
#include "mutation_plans/privacy.h"

namespace tavrenlok::mutation_plans {

namespace {

// Refusal texts shared by the checks of the new parent and of the target.
constexpr const char* kParentGone = "The selected parent no longer exists. Sync and try again.";
constexpr const char* kInvalidParent = "The new parent is invalid.";

// A collection records may be filed into: live and of a plain type.
bool accepts_items(const Record& r) {
  // Any record flagged deleted refuses. A record with no Type counts as plain.
  if (r.flag(kIsDeleted)) return false;
  const std::string* type = r.text(Member::Type);
  return !(type && (*type == "window" || *type == "widget" || *type == "smartCollection"));
}

std::string trimmed_text(const Json& object, const char* member) {
  auto it = object.find(member);
  // An absent or non-string member yields an empty string, so it fails the same checks as a blank
  // one.
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::trim_unicode_whitespace(it->get_ref<const std::string&>()));
}

// The number of links from `root` down to its deepest descendant, or none
// when the walk meets a tag twice.
std::optional<size_t> subtree_height(const ChildrenIndex& index, const std::string& root) {
  // Depth-first with an explicit stack. A child reached a second time, through a cycle or a shared
  // child, ends the walk with nullopt. Example: R with child A and A with child B gives height 2.
  IdSet visited{root};
  std::vector<std::pair<std::string, size_t>> work{{root, 0}};
  size_t height = 0;
  while (!work.empty()) {
    auto [id, depth] = std::move(work.back());
    work.pop_back();
    height = std::max(height, depth);
    auto it = index.find(id);
    if (it == index.end()) continue;
    for (const std::string& child : it->second) {
      if (!visited.insert(child).second) return std::nullopt;
      work.emplace_back(child, depth + 1);
    }
  }
  return height;
}

}  // namespace

// Returns the refusal text or nullopt. The top level "0" always accepts. Then it refuses moving
// onto a selected id, into a selected id's subtree, under a target whose ancestry is missing or
// cyclic, and, for tags, past kTagDepthLimit.
std::optional<std::string> check_reparent(std::string_view object, const RecordMap& parents,
                                          const IdList& ids, const std::string& target) {
  if (target == "0") return std::nullopt;
  for (const std::string& id : ids)
    if (id == target) return "An item cannot be moved inside itself.";
  const ChildrenIndex index = children_by_parent(parents);
  for (const std::string& id : ids) {
    if (subtree_ids(index, std::span(&id, 1)).contains(target))
      return object == "tags" ? "A tag cannot be moved into its own descendant."
                              : "A collection cannot be moved into its own descendant.";
  }
  IdSet walk;
  // Climbs by normalized parent until "0". Afterwards `walk` holds the target and every ancestor,
  // so its size is the target's depth.
  for (std::string cur = target; cur != "0";) {
    if (!walk.insert(cur).second) return "The current hierarchy contains a cycle.";
    auto it = parents.find(cur);
    if (it == parents.end()) return kParentGone;
    cur = normalized_parent(it->second);
  }
  if (object != "tags") return std::nullopt;
  // Example: target T under top-level P gives depth 2. A moved tag with one child has height 1, so
  // the sum is 3 and it is refused only when kTagDepthLimit is below 3.
  const size_t depth = walk.size();
  for (const std::string& id : ids) {
    std::optional<size_t> height = subtree_height(index, id);
    if (!height) return "The current tag hierarchy contains a cycle.";
    if (depth + *height > kTagDepthLimit)
      return "Tags can be nested at most " + std::to_string(kTagDepthLimit) + " levels deep.";
  }
  return std::nullopt;
}

Result<Plan> plan_move(const EntityGraph& g, const std::string& object, const IdList& entity_ids,
                       const std::string& target_id, const std::optional<Json>& new_parent,
                       const std::string& now) {
  // Limits apply after dedupe_trimmed_ids, so repeated ids count once.
  const IdList ids = dedupe_trimmed_ids(entity_ids);
  if (ids.empty()) return fail("Select at least one item to move.");
  if (ids.size() > kSelectionLimit) return fail("Moves are limited to 1,000 items.");
  if (object != "bookmarks" && object != "collections" && object != "tags")
    return fail("Unsupported move object: " + object);

  // "0" stands for the top level throughout: it needs no record, and a new parent can never be
  // created as "0".
  const std::string target = normalize_parent_id(&target_id);
  const std::string parent_object = object == "tags" ? "tags" : "collections";
  std::optional<RecordMap> with_new_parent;  // the parents plus the one being created
  std::optional<Json> create;
  // A parent created by this move must be an object whose trimmed _id equals the target, have a
  // non-blank name and not exist yet. Its own parent must be "0" or an existing record other than
  // itself; for collections that record must also accept items.
  if (new_parent && !new_parent->is_null()) {
    const Json& np = *new_parent;
    if (!np.is_object() || target == "0" || trimmed_text(np, "_id") != target) return fail(kInvalidParent);
    if (trimmed_text(np, "name").empty()) return fail("The new parent needs a name.");
    const RecordMap& graph_parents = g.records(parent_object);
    if (graph_parents.contains(target)) return fail("The new parent already exists.");
    // The new parent is filed like any moved record: at the top level or
    // under an existing parent that could take it, never under itself.
    auto p = np.find("parent");
    const std::string own_parent = normalize_parent_id(
        p != np.end() && p->is_string() ? &p->get_ref<const std::string&>() : nullptr);
    if (own_parent == target) return fail(kInvalidParent);
    if (own_parent != "0") {
      auto it = graph_parents.find(own_parent);
      if (it == graph_parents.end()) return fail(kInvalidParent);
      if (parent_object == "collections" && !accepts_items(it->second)) return fail(kInvalidParent);
    }
    // The stored record gets the normalized target and parent. A non-empty createdAt is kept,
    // otherwise `now` is used. The copied parent map then includes it, so every later check sees
    // it as existing.
    Json record = np;
    record["_id"] = target;
    record["parent"] = own_parent;
    auto created = np.find("createdAt");
    if (created == np.end() || !created->is_string() || created->get_ref<const std::string&>().empty())
      record["createdAt"] = now;
    record["updatedAt"] = now;
    with_new_parent = graph_parents;
    (*with_new_parent)[target] = Record::from_json(record);
    create = Json{{"kind", "create"}, {"object", parent_object}, {"records", Json::array({record})}};
  }
  // A move of bookmarks reads only the target and the moved records; the
  // hierarchy checks of collections and tags need the whole parent map.
  auto find_parent = [&](const std::string& id) -> const Record* {
    if (!with_new_parent) return g.find(parent_object, id);
    auto it = with_new_parent->find(id);
    return it == with_new_parent->end() ? nullptr : &it->second;
  };
  // The target must be present, in the copied map when a parent is created, and a collection
  // target must accept items.
  if (target != "0") {
    const Record* t = find_parent(target);
    if (!t) return fail(kParentGone);
    if (parent_object == "collections" && !accepts_items(*t)) return fail("Items cannot be moved into this collection.");
  }
  std::vector<const Record*> moved;
  // Each moved record must exist, be live and, for collections, not be protected. `moved` stays
  // index-aligned with `ids` for the filter at the end.
  for (const std::string& id : ids) {
    const Record* r = g.find(object, id);
    if (!r) return fail("One or more items no longer exist. Sync and try again.");
    if (r->flag(kIsDeleted)) return fail("Restore trashed items before moving them.");
    if (object == "collections" && r->flag(kIsProtected)) return fail("Protected collections cannot be moved.");
    moved.push_back(r);
  }
  auto parents = [&]() -> const RecordMap& { return with_new_parent ? *with_new_parent : g.records(parent_object); };
  // Bookmarks have no hierarchy of their own, so only collections and tags are checked for self,
  // descendant, cycle and depth.
  if (object != "bookmarks")
    if (auto refusal = check_reparent(object, parents(), ids, target)) return fail(*refusal);

  if (private_mode_locked(g)) {
    PrivateSets p = PrivateSets::of(g);
    // A new parent may sit under a private branch, so the private set of its kind is rebuilt from
    // the listed ids over the map that includes it.
    if (with_new_parent) {
      const IdList listed = listed_private_ids(g, parent_object);
      (parent_object == "collections" ? p.collections : p.tags) = subtree_ids(parents(), listed);
    }
    if (!p.empty()) {
      if (parent_object == "collections" && p.collections.contains(target))
        return fail("Unlock private mode before moving items into a private collection.");
      if (parent_object == "tags" && p.tags.contains(target))
        return fail("Unlock private mode before moving tags into a private branch.");
      // Bookmarks are judged one by one. A collection or tag move checks every node of each moved
      // subtree, and for collections also every bookmark filed under any of those nodes.
      if (object == "bookmarks") {
        for (const Record* r : moved)
          if (is_private_record(*r, p)) return fail("Unlock private mode before moving private items.");
      } else {
        const ChildrenIndex index = children_by_parent(g.records(object));
        const IdSet& private_branch = object == "collections" ? p.collections : p.tags;
        std::unordered_map<std::string, std::vector<const Record*>> bookmarks_by_parent;
        if (object == "collections")
          for (const auto& [key, b] : g.bookmarks()) bookmarks_by_parent[normalized_parent(b)].push_back(&b);
        for (const std::string& id : ids) {
          const IdSet branch = subtree_ids(index, std::span(&id, 1));
          for (const std::string& s : branch)
            if (private_branch.contains(s)) return fail("Unlock private mode before moving a private branch.");
          if (object != "collections") continue;
          for (const std::string& s : branch) {
            auto it = bookmarks_by_parent.find(s);
            if (it == bookmarks_by_parent.end()) continue;
            for (const Record* b : it->second)
              if (is_private_record(*b, p))
                return fail("Unlock private mode because this collection contains private items.");
          }
        }
      }
    }
  }

  // Records already under the target are left out of the patch and the count.
  IdList moving;
  for (size_t i = 0; i < ids.size(); ++i)
    if (normalized_parent(*moved[i]) != target) moving.push_back(ids[i]);
  Plan plan;
  // When nothing moves the plan is empty and count keeps its default. A new parent is then not
  // created either.
  if (moving.empty()) return plan;
  plan.count = static_cast<uint32_t>(moving.size());
  // The create comes before the patch, so the new parent exists before any record names it.
  if (create) plan.operations.push_back(std::move(*create));
  plan.operations.push_back({{"ids", to_json_list(moving)},
                             {"kind", "patch"},
                             {"object", object},
                             {"patch", {{"parent", target}, {"updatedAt", now}}}});
  return plan;
}

}  // namespace tavrenlok::mutation_plans
