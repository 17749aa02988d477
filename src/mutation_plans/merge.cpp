// Merges of tags or collections: the shared validation, the rewrites of
// references that live outside the merged object, and the two plans. Every
// reference to a source that a permanent delete or a cleanup would clean is
// rewritten to the target here, so no record or setting is left naming a
// deleted source.
#include <algorithm>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plans.h"
#include "mutation_plans/privacy.h"

namespace tavrenlok::mutation_plans {

namespace {

struct MergeSelection {
  IdList sources;
  IdSet source_set;
  const RecordMap* records = nullptr;
  IdSet private_ids;
};

// Checks run in a fixed order and the first failure is returned: count of 2 to 5, target among the
// selection, every id still present, target outside any source branch, no protected source
// collection, no mix of private and non-private, and private mode unlocked when all are private.
Result<MergeSelection> validate_merge_selection(const EntityGraph& g, const std::string& object,
                                                const IdList& selected_ids, const std::string& target) {
  const RecordMap& records = g.records(object);
  // The limits of two and five apply to the list returned by dedupe_trimmed_ids, not to the raw
  // selection, so an id selected twice counts once.
  const IdList ids = dedupe_trimmed_ids(selected_ids);
  if (ids.size() < 2) return fail("Select at least two " + object + " to merge.");
  if (ids.size() > 5) return fail("Merge at most five " + object + " at a time.");
  if (target.empty() || std::find(ids.begin(), ids.end(), target) == ids.end())
    return fail("Choose one selected item as the merge target.");
  for (const std::string& id : ids)
    if (!records.contains(id))
      return fail("One or more selected " + object + " are no longer available. Refresh and try again.");
  // `records` points into the graph's own map, so the selection is only valid while `g` is.
  MergeSelection s;
  s.records = &records;
  // Sources keep selection order minus the target; that order later decides which source's pins
  // are appended to the target first.
  for (const std::string& id : ids)
    if (id != target) s.sources.push_back(id);
  s.source_set = IdSet(s.sources.begin(), s.sources.end());

  // Walks up from the target through stored parents. It stops at an empty parent, "root", "0" or a
  // parent missing from the map. It fails when an ancestor is a source, because deleting that
  // source would remove the target's own branch. It also fails when an ancestor repeats, which is
  // a cycle. Example: C under B under A with sources {A}: B is inserted, then A is found in
  // source_set and the merge is refused.
  IdSet met;
  const Record* at = &records.at(target);
  for (;;) {
    const std::string* parent = at->parent();
    if (!parent || parent->empty() || *parent == "root" || *parent == "0") break;
    if (s.source_set.contains(*parent) || !met.insert(*parent).second)
      return fail("The merge target cannot be inside a source branch.");
    auto it = records.find(*parent);
    if (it == records.end()) break;
    at = &it->second;
  }
  // Only sources are checked, so a protected collection may still be the target; tags have no such
  // rule.
  if (object == "collections" && any_protected(s.sources, records))
    return fail("Protected collections cannot be removed by a merge.");
  s.private_ids = private_branch_ids(g, object);
  size_t private_count = 0;
  // The target is counted too. Example: three ids with one private gives 0 < 1 < 3, so the merge
  // is refused.
  for (const std::string& id : ids) private_count += s.private_ids.contains(id) ? 1 : 0;
  if (private_count > 0 && private_count < ids.size())
    return fail("Private and non-private " + object + " cannot be merged together.");
  // The mixing check above leaves only the all-private case to reach here.
  if (private_count > 0 && private_mode_locked(g))
    return fail("Unlock private mode before merging private " + object + ".");
  return s;
}

// The direct children of the sources that move under the target.
IdList source_child_ids(const RecordMap& records, const IdSet& sources, const std::string& target) {
  // Grandchildren are not listed because they move with their parent. The target is skipped even
  // though validation already keeps it out of every source branch. Sources whose parent is another
  // source are skipped because they are deleted.
  IdList out;
  for (const auto& [key, r] : records) {
    const std::string* id = r.id();
    if (!id || *id == target || sources.contains(*id)) continue;
    if (sources.contains(std::string(r.text_or_empty(Member::Parent)))) out.push_back(*id);
  }
  return out;
}

// Bytes at or above 0x80 count as id characters, so a UTF-8 letter next to a source id blocks a
// match just as an ASCII letter does.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// One left-to-right pass that replaces whole source ids only: an id that is
// part of a longer id is left alone, and a replaced text is not looked at
// again by a later source.
std::string replace_whole_ids(const std::string& query, const IdList& sources, const std::string& target) {
  // Example: query "tag:abc abcd", sources {"abc"}, target "x". At i=4 the ':' before it is a
  // boundary and query[7] is a space, so the result gets "x". At i=8 "abc" matches but query[11]
  // is 'd', so it is copied unchanged. The result is "tag:x abcd".
  std::string out;
  size_t i = 0;
  while (i < query.size()) {
    bool replaced = false;
    // A match may only start at the beginning of the text or right after a non-id character.
    if (i == 0 || !is_id_char(query[i - 1])) {
      for (const std::string& s : sources) {
        // Sources are tried in list order. A shorter source that is followed by an id character is
        // rejected, so a longer source sharing its prefix can still match at the same position.
        if (s.empty() || query.compare(i, s.size(), s) != 0) continue;
        const size_t end = i + s.size();
        if (end < query.size() && is_id_char(query[end])) continue;
        out += target;
        i = end;
        replaced = true;
        break;
      }
    }
    // Copying one byte at a time means the next boundary test sees the byte just copied.
    if (!replaced) out += query[i++];
  }
  return out;
}

// Emits one patch-each operation on collections for every record whose Query text changes, and
// returns their ids for the guard. Records without an id or Query are skipped. So are ids in
// `pass_over`, which is nullptr for a tag merge and the sources for a collection merge, since
// those sources are deleted anyway.
IdList rewrite_smart_collection_queries(Json& ops, const RecordMap& collections, const IdList& sources,
                                        const IdSet* pass_over, const std::string& target,
                                        const std::string& now) {
  Json items = Json::array();
  IdList ids;
  for (const auto& [key, c] : collections) {
    const std::string* id = c.id();
    const std::string* query = c.text(Member::Query);
    if (!id || !query || (pass_over && pass_over->contains(*id))) continue;
    std::string rewritten = replace_whole_ids(*query, sources, target);
    if (rewritten == *query) continue;
    items.push_back({{"id", *id}, {"patch", {{"query", rewritten}, {"updatedAt", now}}}});
    ids.push_back(*id);
  }
  push_patch_each_ops(ops, "collections", std::move(items));
  return ids;
}

// A link is hit when either end has this object's type word and a source id. Untouched links
// record their endpoint key in `kept`. Each hit becomes a candidate with its rewritten key.
// Example: L2 tag:T->bookmark:B1 is kept; L1 tag:A->bookmark:B1 with source A rewrites to the same
// key and is deleted. The return lists every hit link, whether patched or deleted.
IdList rewrite_backlinks(Json& ops, const RecordMap& backlinks, const std::string& object,
                         const IdSet& sources, const std::string& target) {
  const auto is_type_word = [&](std::string_view w) {
    // Type words are compared exactly, singular or plural, and the raw word goes into the key.
    return object == "tags" ? (w == "tag" || w == "tags") : (w == "collection" || w == "collections");
  };
  auto link_key = [](std::string_view st, std::string_view si, std::string_view tt, std::string_view ti) {
    return std::string(st) + ":" + std::string(si) + "->" + std::string(tt) + ":" + std::string(ti);
  };
  struct Candidate {
    std::string id, key;
    Json patch;
    bool self_link;
  };
  IdSet kept;
  std::vector<Candidate> candidates;
  for (const auto& [k, l] : backlinks) {
    const std::string* id = l.id();
    if (!id) continue;
    std::string_view st = l.text_or_empty(Member::SourceType), tt = l.text_or_empty(Member::TargetType);
    std::string si(l.text_or_empty(Member::SourceId)), ti(l.text_or_empty(Member::TargetId));
    const bool source_hit = is_type_word(st) && sources.contains(si);
    const bool target_hit = is_type_word(tt) && sources.contains(ti);
    if (!source_hit && !target_hit) {
      kept.insert(link_key(st, si, tt, ti));
      continue;
    }
    Json patch = Json::object();
    if (source_hit) patch["sourceId"] = target;
    if (target_hit) patch["targetId"] = target;
    const std::string& ns = source_hit ? target : si;
    const std::string& nt = target_hit ? target : ti;
    // A link from a source to the target, or between two sources, rewrites to T->T of the same
    // type and is flagged as a self link.
    candidates.push_back({*id, link_key(st, ns, tt, nt), std::move(patch), st == tt && ns == nt});
  }
  // Sorting by link id makes the survivor among equal keys the smallest id, whatever order the map
  // iterates in.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  Json items = Json::array();
  IdList deleted, all;
  IdSet given;
  for (Candidate& c : candidates) {
    all.push_back(c.id);
    // A candidate is deleted when it links the target to itself, when it duplicates an untouched
    // link, or when an earlier candidate already took its key; otherwise it gets its patch.
    if (c.self_link || kept.contains(c.key) || !given.insert(c.key).second) {
      deleted.push_back(c.id);
      continue;
    }
    items.push_back({{"id", c.id}, {"patch", std::move(c.patch)}});
  }
  push_patch_each_ops(ops, "backlinks", std::move(items));
  push_delete_ops(ops, "backlinks", deleted);
  return all;
}

// Non-array input gives an empty list. Non-string entries are compared as their JSON text. Blanks
// and repeats are dropped, keeping the first position. Example: ["A","T","B"] with sources {A} and
// target T gives ["T","B"].
IdList rewrite_id_list(const Json& value, const IdSet& sources, const std::string& target) {
  IdList out;
  if (!value.is_array()) return out;
  IdSet taken;
  for (const Json& e : value) {
    std::string t = e.is_string() ? e.get<std::string>() : json::write_value(e);
    if (sources.contains(t)) t = target;
    if (t.empty() || !taken.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Rewrites the object's list in sidebar.pinned, privacy.privateData and the uiState open list. For
// collections it also repoints defaultCollection. Each changed list becomes its own setting
// operation.
void rewrite_merge_settings(Json& ops, const EntityGraph& g, const std::string& object, const IdSet& sources,
                            const std::string& target) {
  auto stored = [](const Json* v) { return v ? *v : Json(); };
  struct List {
    const char* key;
    Json value;  // the stored list (null when absent)
    std::vector<std::string> path;
  };
  std::vector<List> lists = {
      {"sidebar", stored(json_path(g.setting("sidebar"), {"pinned", object})), {"pinned", object}},
      {"privacy", stored(json_path(g.setting("privacy"), {"privateData", object})), {"privateData", object}},
  };
  // The open tree nodes name merged records too; a source left there would
  // name a record that no longer exists.
  const char* open = object == "collections" ? "openCollections" : "openTags";
  Json open_list = stored(json_path(g.setting("uiState"), {open}));
  // Tags get the uiState entry only when a list is stored; collections always get it.
  if (object == "collections" || open_list.is_array()) lists.push_back({"uiState", std::move(open_list), {open}});
  for (List& l : lists) {
    Json rewritten = to_json_list(rewrite_id_list(l.value, sources, target));
    // Lists whose rewritten text matches the stored one produce no operation.
    if (same_json_text(l.value, rewritten)) continue;
    Json value = std::move(rewritten);
    // Wraps from the innermost key outward, so path {"pinned","tags"} with [T] becomes
    // {"pinned":{"tags":[T]}}.
    for (auto it = l.path.rbegin(); it != l.path.rend(); ++it) value = Json{{*it, std::move(value)}};
    ops.push_back({{"kind", "setting"}, {"key", l.key}, {"value", std::move(value)}});
  }
  if (object != "collections") return;
  // A default collection that merges away points at the target instead.
  for (const char* key : {"collections", "extension"}) {
    const Json* d = json_path(g.setting(key), {"defaultCollection"});
    if (d && d->is_string() && sources.contains(d->get<std::string>()))
      ops.push_back({{"kind", "setting"}, {"key", key}, {"value", {{"defaultCollection", target}}}});
  }
}

// Builds the mergeGuard operation that each plan puts first: the sources, the target and the ids
// the plan touches, grouped by kind.
Json guard(const std::string& object, const MergeSelection& s, const std::string& target, Json affected) {
  return {{"kind", "mergeGuard"}, {"object", object}, {"ids", to_json_list(s.sources)},
          {"targetId", target}, {"affected", std::move(affected)}};
}

// Each affected group is passed through dedupe_trimmed_ids before it goes into the guard.
Json cleaned(const IdList& ids) { return to_json_list(dedupe_trimmed_ids(ids)); }

}  // namespace

Result<Plan> plan_tag_merge(const EntityGraph& g, const IdList& selected_ids, const std::string& target,
                            const std::string& now) {
  // A failed validation returns its message unchanged through TAV_TRY_ASSIGN.
  TAV_TRY_ASSIGN(MergeSelection s, validate_merge_selection(g, "tags", selected_ids, target));
  std::vector<const Record*> tagged;
  IdList tagged_ids;
  for (const auto& [key, b] : g.bookmarks()) {
    if (!b.tags) continue;
    if (std::none_of(b.tags->begin(), b.tags->end(), [&](const std::string& t) { return s.source_set.contains(t); }))
      continue;
    tagged.push_back(&b);
    // A tagged bookmark without an id still takes part in the privacy check below but gets no
    // patch.
    if (b.id()) tagged_ids.push_back(*b.id());
  }
  const IdList children = source_child_ids(*s.records, s.source_set, target);
  // Validation already refused a locked, all-private selection. This catches the other ways in: a
  // moved child tag in a private branch, or a private bookmark carrying a source tag.
  if (private_mode_locked(g)) {
    IdList listed = listed_private_ids(g, "bookmarks");
    const IdSet own(listed.begin(), listed.end());
    const IdSet collections = private_branch_ids(g, "collections");
    bool touches = std::any_of(children.begin(), children.end(), [&](const std::string& c) { return s.private_ids.contains(c); });
    for (const Record* b : tagged) touches = touches || is_private_record(*b, own, collections, s.private_ids);
    if (touches) return fail("Unlock private mode because this merge affects private content.");
  }
  Json ops = Json::array();
  // For each tagged bookmark the target is added in one operation and the sources are removed in a
  // later one.
  push_patch_ops(ops, "bookmarks", tagged_ids,
                 {{"arrayOperation", {{"action", "add"}, {"field", "tags"}, {"values", {target}}}}, {"updatedAt", now}});
  push_patch_ops(ops, "bookmarks", tagged_ids,
                 {{"arrayOperation", {{"action", "remove"}, {"field", "tags"}, {"values", to_json_list(s.sources)}}},
                  {"updatedAt", now}});
  // Only direct children are reparented; their own subtrees follow them unchanged.
  push_patch_ops(ops, "tags", children, {{"parent", target}, {"updatedAt", now}});
  IdList smart = rewrite_smart_collection_queries(ops, g.collections(), s.sources, nullptr, target, now);
  IdList links = rewrite_backlinks(ops, g.backlinks(), "tags", s.source_set, target);
  rewrite_merge_settings(ops, g, "tags", s.source_set, target);
  // Sources are deleted after every rewrite is queued, and the guard is then put at index 0 ahead
  // of all of them.
  push_delete_ops(ops, "tags", s.sources);
  ops.insert(ops.begin(), guard("tags", s, target,
                                {{"bookmarks", cleaned(tagged_ids)}, {"children", cleaned(children)},
                                 {"backlinks", cleaned(links)}, {"smartCollections", cleaned(smart)}}));
  Plan plan;
  plan.operations = std::move(ops);
  return plan;
}

namespace {

// Yields the (bookmarks, collections) pair of a record's pinnedToTop. A null record, a non-object
// value or a non-array list each give empty arrays.
std::pair<Json, Json> read_pinned_to_top(const Record* r) {
  const Json* pins = r && r->pinned_to_top.is_object() ? &r->pinned_to_top : nullptr;
  auto list = [&](const char* name) {
    const Json* l = json_path(pins, {name});
    return l && l->is_array() ? *l : Json::array();
  };
  return {list("bookmarks"), list("collections")};
}

// Concatenates the lists in the given order and then passes the result through id_list_without
// with no exclusion set.
Json merge_id_lists(const std::vector<const Json*>& lists) {
  Json all = Json::array();
  for (const Json* l : lists)
    for (const Json& e : *l) all.push_back(e);
  return to_json_list(id_list_without(all, nullptr));
}

}  // namespace

Result<Plan> plan_collection_merge(const EntityGraph& g, const IdList& selected_ids, const std::string& target,
                                   const std::string& now) {
  TAV_TRY_ASSIGN(MergeSelection s, validate_merge_selection(g, "collections", selected_ids, target));
  const RecordMap& records = *s.records;
  // at() cannot throw here because validation confirmed that every selected id, the target
  // included, exists.
  const Record& target_record = records.at(target);
  // Live records are never filed into Trash, whichever way they move.
  if (target_record.flag(kIsDeleted)) return fail("Items cannot be moved into this collection.");
  // Kept so the target's parent can have sources in its pin list replaced by the target, further
  // down.
  const std::string* target_parent = target_record.parent();

  // Highlights are bookmarks records too: they are filed in and pin
  // collections like any bookmark, so they follow the merge as well.
  IdList parent_ids, pin_ids;
  IdSet affected;
  for (const auto& [key, b] : g.bookmarks()) {
    const std::string* id = b.id();
    if (!id) continue;
    // The raw parent is compared here, not the normalized one. A record can land in both lists,
    // and `affected` joins them for the privacy check.
    if (const std::string* p = b.parent(); p && s.source_set.contains(*p)) {
      parent_ids.push_back(*id);
      affected.insert(*id);
    }
    if (b.pinned_collections &&
        std::any_of(b.pinned_collections->begin(), b.pinned_collections->end(),
                    [&](const std::string& c) { return s.source_set.contains(c); })) {
      pin_ids.push_back(*id);
      affected.insert(*id);
    }
  }
  const IdList children = source_child_ids(records, s.source_set, target);
  // The selection's own privacy was settled in validation. This refuses a locked merge that would
  // move a private child collection or touch a private bookmark through its parent or its pins.
  if (private_mode_locked(g)) {
    IdList listed = listed_private_ids(g, "bookmarks");
    const IdSet own(listed.begin(), listed.end());
    const IdSet tags = private_branch_ids(g, "tags");
    bool touches = std::any_of(children.begin(), children.end(), [&](const std::string& c) { return s.private_ids.contains(c); });
    for (const auto& [key, b] : g.bookmarks())
      if (!touches && b.id() && affected.contains(*b.id())) touches = is_private_record(b, own, s.private_ids, tags);
    if (touches) return fail("Unlock private mode because this merge affects private content.");
  }

  Json ops = Json::array();
  push_patch_ops(ops, "bookmarks", parent_ids, {{"parent", target}, {"updatedAt", now}});
  push_patch_ops(ops, "bookmarks", pin_ids,
                 {{"arrayOperation", {{"action", "add"}, {"field", "pinnedCollections"}, {"values", {target}}}},
                  {"updatedAt", now}});
  // The target is added before the sources are removed, in separate operations over the same ids.
  push_patch_ops(ops, "bookmarks", pin_ids,
                 {{"arrayOperation",
                   {{"action", "remove"}, {"field", "pinnedCollections"}, {"values", to_json_list(s.sources)}}},
                  {"updatedAt", now}});
  push_patch_ops(ops, "collections", children, {{"parent", target}, {"updatedAt", now}});

  // Filled in s.sources order, so pins are merged in selection order after the target's own.
  std::vector<std::pair<Json, Json>> source_pins;
  for (const std::string& src : s.sources) {
    auto it = records.find(src);
    source_pins.push_back(read_pinned_to_top(it == records.end() ? nullptr : &it->second));
  }
  Json items = Json::array();
  // Every surviving collection drops sources from its pinned collections. The target also takes
  // the source pins: its own entries come first, then each source's, with sources filtered out of
  // the collection list. The target's parent instead swaps a pinned source for the target in
  // place.
  for (const auto& [key, c] : records) {
    const std::string* id = c.id();
    if (!id || s.source_set.contains(*id)) continue;
    auto [b, l] = read_pinned_to_top(&c);
    Json new_bookmarks = b;
    Json new_collections = to_json_list(id_list_without(l, &s.source_set));
    if (*id == target) {
      std::vector<const Json*> bl{&b}, cl{&l};
      for (const auto& [sb, sc] : source_pins) {
        bl.push_back(&sb);
        cl.push_back(&sc);
      }
      new_bookmarks = merge_id_lists(bl);
      new_collections = to_json_list(id_list_without(merge_id_lists(cl), &s.source_set));
    } else if (target_parent && *id == *target_parent) {
      new_collections = to_json_list(rewrite_id_list(l, s.source_set, target));
    }
    // A collection whose pin lists keep the same text gets no patch.
    if (same_json_text(new_bookmarks, b) && same_json_text(new_collections, l)) continue;
    items.push_back({{"id", *id},
                     {"patch",
                      {{"pinnedToTop", {{"bookmarks", new_bookmarks}, {"collections", new_collections}}},
                       {"updatedAt", now}}}});
  }
  push_patch_each_ops(ops, "collections", std::move(items));
  // Sources are skipped because they are deleted below.
  IdList smart = rewrite_smart_collection_queries(ops, records, s.sources, &s.source_set, target, now);
  IdList links = rewrite_backlinks(ops, g.backlinks(), "collections", s.source_set, target);
  rewrite_merge_settings(ops, g, "collections", s.source_set, target);
  push_delete_ops(ops, "collections", s.sources);
  // The guard goes at the front, so it comes before every patch and delete of this plan.
  ops.insert(ops.begin(),
             guard("collections", s, target,
                   {{"bookmarkParents", cleaned(parent_ids)}, {"bookmarkPins", cleaned(pin_ids)},
                    {"children", cleaned(children)}, {"backlinks", cleaned(links)}, {"smartCollections", cleaned(smart)}}));
  Plan plan;
  plan.operations = std::move(ops);
  return plan;
}

}  // namespace tavrenlok::mutation_plans
