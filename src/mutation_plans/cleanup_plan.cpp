// Removal of collections that hold nothing and tags that nothing uses:
// see plans.h. A record is kept when anything uses it or one of its
// descendants; the rest go children first, at most 1000 per call.
#include <algorithm>
#include <unordered_map>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plans.h"
#include "mutation_plans/privacy.h"

namespace tavrenlok::mutation_plans {

namespace {

// Plans the removal of unused collections or tags. used_ids gathers every record something still
// points at: backlinks, collection queries, bookmarks, favorite, protected and pinned records,
// sidebar and default settings, and, while private mode is locked, the private branches.
// expand_to_ancestors adds every ancestor of those records, and plan_cleanup orders the rest so
// that each candidate comes after all of its candidate children. The plan guards and deletes one
// run of that order, rewrites the privacy and open-list settings that name the run's ids, and sets
// has_more when candidates remain.
void use_if_known(IdSet& used, const RecordMap& records, std::string_view id) {
  auto it = records.find(std::string(id));
  if (it != records.end()) used.insert(it->first);
}

void use_list(IdSet& used, const RecordMap& records, const Json* list) {
  // A missing or non-array list marks nothing, and entries that are not strings are skipped.
  if (!list || !list->is_array()) return;
  for (const Json& e : *list)
    if (e.is_string()) use_if_known(used, records, e.get_ref<const std::string&>());
}

IdSet used_ids(const EntityGraph& g, const std::string& object, const RecordMap& records) {
  IdSet used;
  const bool tags = object == "tags";
  // Backlinks name their ends by a type word, and both the singular and plural forms count: when
  // planning tags, a link whose sourceType is "tags" marks its sourceId.
  const auto is_type_word = [&](std::string_view w) {
    return tags ? (w == "tag" || w == "tags") : (w == "collection" || w == "collections");
  };
  for (const auto& [key, l] : g.backlinks()) {
    if (is_type_word(l.text_or_empty(Member::SourceType))) use_if_known(used, records, l.text_or_empty(Member::SourceId));
    if (is_type_word(l.text_or_empty(Member::TargetType))) use_if_known(used, records, l.text_or_empty(Member::TargetId));
  }
  // A record counts as used when its id appears anywhere in a collection's query, as a plain
  // substring: id "t1" is kept by the query "t1" and also by "t12".
  for (const auto& [key, c] : g.collections()) {
    const std::string* query = c.text(Member::Query);
    if (!query) continue;
    for (const auto& [id, r] : records)
      if (!used.contains(id) && query->find(id) != std::string::npos) used.insert(id);
  }
  if (tags) {
    for (const auto& [key, b] : g.bookmarks())
      if (b.tags)
        for (const std::string& t : *b.tags) use_if_known(used, records, t);
    for (const auto& [key, t] : records)
      if (const std::string* id = t.id(); id && (t.flag(kIsFavorite) || t.flag(kIsProtected))) used.insert(*id);
    use_list(used, records, json_path(g.setting("sidebar"), {"pinned", "tags"}));
  } else {
    for (const auto& [key, b] : g.bookmarks()) {
      if (const std::string* p = b.parent()) use_if_known(used, records, *p);
      if (b.pinned_collections)
        for (const std::string& c : *b.pinned_collections) use_if_known(used, records, c);
    }
    for (const auto& [key, c] : records) {
      const std::string* id = c.id();
      if (!id) continue;
      const std::string* type = c.text(Member::Type);
      const std::string* visibility = c.text(Member::Visibility);
      // Favorite, protected and public collections, and those of the listed types, are kept even
      // when nothing refers to them.
      if (c.flag(kIsFavorite) || c.flag(kIsProtected) || (visibility && *visibility == "public") ||
          (type && (*type == "smartCollection" || *type == "windowGroup" || *type == "window")))
        used.insert(*id);
      if (c.pinned_to_top.is_object()) {
        const Json* b = json_path(&c.pinned_to_top, {"bookmarks"});
        const Json* l = json_path(&c.pinned_to_top, {"collections"});
        // A pinnedToTop object with a non-empty bookmarks or collections array keeps its owner,
        // and each collection listed under it is kept too.
        if ((b && b->is_array() && !b->empty()) || (l && l->is_array() && !l->empty())) used.insert(*id);
        use_list(used, records, l);
      }
    }
    use_list(used, records, json_path(g.setting("sidebar"), {"pinned", "collections"}));
    // The default collection may be named in either the collections setting or the extension
    // setting, and both are honoured.
    for (const char* key : {"collections", "extension"}) {
      const Json* d = json_path(g.setting(key), {"defaultCollection"});
      if (d && d->is_string()) use_if_known(used, records, d->get_ref<const std::string&>());
    }
  }
  // While private mode is locked, every id in the private branches is kept, so none of them
  // becomes a candidate.
  if (private_mode_locked(g)) {
    IdSet priv = private_branch_ids(g, object);
    used.insert(priv.begin(), priv.end());
  }
  return used;
}

// The used ids and every ancestor of one of them.
IdSet expand_to_ancestors(const RecordMap& records, IdSet kept) {
  // Walks upward from each kept id, with kept doubling as the visited set so that a parent cycle
  // ends. Example: kept {c}, with c under b and b under a at the top, adds b and then a.
  IdList work(kept.begin(), kept.end());
  while (!work.empty()) {
    std::string id = std::move(work.back());
    work.pop_back();
    auto it = records.find(id);
    if (it == records.end()) continue;
    const std::string* parent = it->second.parent();
    // "root", "0" and empty mark the top and are compared as stored, untrimmed; a parent that is
    // not a record also ends the walk.
    if (!parent || parent->empty() || *parent == "root" || *parent == "0") continue;
    if (!records.contains(*parent)) continue;
    if (kept.insert(*parent).second) work.push_back(*parent);
  }
  return kept;
}

// Same-list rewrite of a setting list without the removed ids; none when
// its number of entries stays the same.
std::optional<Json> rewritten_list(const Json* stored, const IdSet& removed) {
  // A missing setting is passed as null. Because id_list_without also drops duplicate, non-text
  // and empty entries, a list holding such entries is rewritten even when none of the removed ids
  // was in it.
  IdList kept = id_list_without(stored ? *stored : Json(), &removed);
  const size_t before = stored && stored->is_array() ? stored->size() : 0;
  if (kept.size() == before) return std::nullopt;
  return to_json_list(kept);
}

}  // namespace

Result<Plan> plan_cleanup(const EntityGraph& g, const std::string& object) {
  // Only the two objects this plan reasons about are accepted.
  if (object != "collections" && object != "tags") return fail("Unsupported cleanup object: " + object);
  const RecordMap& records = g.records(object);
  const IdSet kept = expand_to_ancestors(records, used_ids(g, object, records));

  IdList candidates;
  for (const auto& [id, r] : records)
    if (!kept.contains(id)) candidates.push_back(id);
  const IdSet candidate_set(candidates.begin(), candidates.end());

  // Children first: a candidate waits until every candidate naming it as
  // parent is gone; candidates on a parent cycle never get there.
  std::unordered_map<std::string, std::string> removal_parent;
  // waiting[p] counts the candidates whose parent is the candidate p; a parent that is not a
  // candidate imposes no order.
  std::unordered_map<std::string, size_t> waiting;
  for (const std::string& id : candidates) {
    const std::string* parent = records.at(id).parent();
    if (parent && candidate_set.contains(*parent)) {
      removal_parent[id] = *parent;
      ++waiting[*parent];
    }
  }
  IdSet ready;
  // Example: A under B under C, all three candidates, gives waiting B=1 and C=1, so only A starts
  // ready and the loop yields A, B, C.
  for (const std::string& id : candidates)
    if (!waiting[id]) ready.insert(id);
  IdList order;
  while (!ready.empty()) {
    // ready is an ordered set, so the byte-wise smallest ready id goes first and the order is
    // deterministic.
    std::string id = *ready.begin();
    ready.erase(ready.begin());
    order.push_back(id);
    auto p = removal_parent.find(id);
    if (p == removal_parent.end()) continue;
    size_t& count = waiting[p->second];
    const size_t before = count;
    if (count > 0) --count;
    // A parent becomes ready when its last waiting child is taken, i.e. its count falls from 1 to
    // 0; a record that is its own parent counts itself and never becomes ready.
    if (before <= 1 && p->second != id) ready.insert(p->second);
  }

  Plan plan;
  // When there is nothing to remove, the plan has no operations.
  if (order.empty()) return plan;
  plan.has_more = order.size() > kRunLength;
  // Cutting a children-first order to a prefix keeps it valid: a parent appears only after all of
  // its candidate children, so each parent in the run has its children in the run too.
  if (plan.has_more) order.resize(kRunLength);
  plan.count = static_cast<uint32_t>(order.size());
  const IdSet batch(order.begin(), order.end());

  // The guard lists exactly the ids of the delete that closes the plan.
  plan.operations.push_back({{"kind", "cleanupGuard"}, {"object", object}, {"ids", to_json_list(order)}});
  // The privacy and uiState lists are rewritten only when dropping this run's ids changes their
  // length.
  if (auto list = rewritten_list(json_path(g.setting("privacy"), {"privateData", object}), batch))
    plan.operations.push_back(
        {{"kind", "setting"}, {"key", "privacy"}, {"value", {{"privateData", {{object, *list}}}}}});
  const char* open = object == "tags" ? "openTags" : "openCollections";
  if (auto list = rewritten_list(json_path(g.setting("uiState"), {open}), batch))
    plan.operations.push_back({{"kind", "setting"}, {"key", "uiState"}, {"value", {{open, *list}}}});
  plan.operations.push_back({{"kind", "delete"}, {"object", object}, {"ids", to_json_list(order)}});
  return plan;
}

}  // namespace tavrenlok::mutation_plans
