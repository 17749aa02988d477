// Private-mode rules: see privacy.h.
#include "mutation_plans/privacy.h"

#include "mutation_plans/helpers.h"

namespace tavrenlok::mutation_plans {

// Anything but the boolean true keeps the lock: a missing setting, a string "true" or the number 1
// all leave it locked.
bool private_mode_locked(const EntityGraph& g) {
  const Json* mode = json_path(g.setting("privacy"), {"privateMode"});
  return !(mode && mode->is_boolean() && mode->get<bool>());
}

IdList listed_private_ids(const EntityGraph& g, std::string_view object) {
  const Json* list = json_path(g.setting("privacy"), {"privateData", object});
  return list ? id_list_without(*list, nullptr) : IdList{};
}

// The listed roots are included even when no record has their id.
IdSet private_branch_ids(const RecordMap& records, const IdList& roots) {
  IdSet out(roots.begin(), roots.end());
  if (out.empty()) return out;
  // Parent texts are followed exactly as stored here ("root" is not the
  // top level), so a child is private only under the very id listed.
  ChildrenIndex index;
  for (const auto& [key, r] : records) {
    const std::string* id = r.id();
    if (!id) continue;
    const std::string* parent = r.parent();
    // Records without a parent, or with a blank one, are grouped under "0"; "root" gets its own
    // group.
    index[parent && !parent->empty() ? *parent : std::string("0")].push_back(*id);
  }
  IdList work(roots.begin(), roots.end());
  // Walks the tree with a stack, children before siblings.
  while (!work.empty()) {
    std::string id = std::move(work.back());
    work.pop_back();
    auto it = index.find(id);
    if (it == index.end()) continue;
    for (const std::string& child : it->second)
      if (out.insert(child).second) work.push_back(child);
  }
  return out;
}

IdSet private_branch_ids(const EntityGraph& g, std::string_view object) {
  IdList listed = listed_private_ids(g, object);
  if (listed.empty()) return {};  // without reading the object's records
  return private_branch_ids(g.records(object), listed);
}

PrivateSets PrivateSets::of(const EntityGraph& g) {
  IdList listed = listed_private_ids(g, "bookmarks");
  // Bookmarks are private only as listed, without any branch expansion; collections and tags
  // spread to their descendants.
  return PrivateSets{IdSet(listed.begin(), listed.end()), private_branch_ids(g, "collections"),
                     private_branch_ids(g, "tags")};
}

bool is_private_record(const Record& r, const IdSet& own, const IdSet& collections,
                       const IdSet& tags) {
  const std::string* id = r.id();
  if (!id) return false;
  if (own.contains(*id)) return true;
  // A record is private when it sits directly inside any collection of a private branch.
  if (collections.contains(std::string(r.text_or_empty(Member::Parent)))) return true;
  if (r.tags)
    for (const std::string& t : *r.tags)
      if (tags.contains(t)) return true;
  if (r.pinned_collections)
    for (const std::string& c : *r.pinned_collections)
      if (collections.contains(c)) return true;
  return false;
}

}  // namespace tavrenlok::mutation_plans
