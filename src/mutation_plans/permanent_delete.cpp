// Permanent deletion with its cascade and the clean-up of every reference
// to what it deletes: see plans.h. Each cascade is a work list over a
// reverse index built once, so a deep chain of highlights, log entries or
// replies costs one pass, not one scan of the map per level.
#include <algorithm>
#include <unordered_map>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plans.h"
#include "mutation_plans/privacy.h"

namespace tavrenlok::mutation_plans {

namespace {

using ReverseIndex = std::unordered_map<std::string, IdList>;

// Adds to `set` everything reachable from its members through `index`.
void close_over(IdSet& set, const ReverseIndex& index) {
  // Seeds the work list with the set's current members. Each id is queued only when first
  // inserted, so cycles end. Example: {B} with B→[H1] and H1→[H2] gives {B, H1, H2}.
  IdList work(set.begin(), set.end());
  while (!work.empty()) {
    std::string id = std::move(work.back());
    work.pop_back();
    auto it = index.find(id);
    if (it == index.end()) continue;
    for (const std::string& next : it->second)
      if (set.insert(next).second) work.push_back(next);
  }
}

// An absent or non-array list counts as empty, so cleaning a missing list to [] is not a change.
Json stored_list_or_empty(const Json* v) { return v && v->is_array() ? *v : Json::array(); }

// The cleaned list when it differs from the stored one.
std::optional<Json> cleaned_if_changed(const Json* stored, const IdSet& deleted) {
  // Removes deleted ids through id_list_without and compares the result with the stored list or
  // [].
  Json cleaned = to_json_list(id_list_without(stored ? *stored : Json(), &deleted));
  if (same_json_text(cleaned, stored_list_or_empty(stored))) return std::nullopt;
  return cleaned;
}

bool bookmark_is_private(const EntityGraph& g, const PrivateSets& p, const std::string& id) {
  // False when the id is not a bookmark key.
  auto it = g.bookmarks().find(id);
  return it != g.bookmarks().end() && is_private_record(it->second, p);
}

}  // namespace

// For each surviving collection, deleted bookmarks and collections are removed from pinnedToTop. A
// patch is made only if either list changes, and it always writes both lists.
Json pinned_to_top_items(const RecordMap& collections, const IdSet& deleted_collections,
                         const IdSet& deleted_bookmarks, const std::string& now) {
  Json items = Json::array();
  for (const auto& [key, c] : collections) {
    const std::string* id = c.id();
    if (!id || deleted_collections.contains(*id)) continue;
    const Json* pins = c.pinned_to_top.is_object() ? &c.pinned_to_top : nullptr;
    const Json* bookmarks = json_path(pins, {"bookmarks"});
    const Json* pinned = json_path(pins, {"collections"});
    Json new_bookmarks = to_json_list(id_list_without(bookmarks ? *bookmarks : Json(), &deleted_bookmarks));
    Json new_collections = to_json_list(id_list_without(pinned ? *pinned : Json(), &deleted_collections));
    if (same_json_text(new_bookmarks, stored_list_or_empty(bookmarks)) &&
        same_json_text(new_collections, stored_list_or_empty(pinned)))
      continue;
    items.push_back({{"id", *id},
                     {"patch",
                      {{"pinnedToTop", {{"bookmarks", new_bookmarks}, {"collections", new_collections}}},
                       {"updatedAt", now}}}});
  }
  return items;
}

// Emits at most one setting operation per key, each holding only the members that changed.
// privateData covers all three kinds; sidebar pins skip bookmarks through subspan(1). uiState
// preview panes, active tabs, keyed maps and open lists are cleaned, and a deleted
// defaultCollection is cleared.
void settings_cleanup_operations(Json& ops, const EntityGraph& g, const IdSet& deleted_bookmarks,
                                 const IdSet& deleted_collections, const IdSet& deleted_tags) {
  const std::pair<const char*, const IdSet*> kinds[] = {
      {"bookmarks", &deleted_bookmarks}, {"collections", &deleted_collections}, {"tags", &deleted_tags}};

  Json private_data = Json::object();
  for (const auto& [name, deleted] : kinds) {
    if (deleted->empty()) continue;
    if (auto list = cleaned_if_changed(json_path(g.setting("privacy"), {"privateData", name}), *deleted))
      private_data[name] = std::move(*list);
  }
  if (!private_data.empty())
    ops.push_back({{"kind", "setting"}, {"key", "privacy"}, {"value", {{"privateData", private_data}}}});

  Json pinned = Json::object();
  for (const auto& [name, deleted] : std::span(kinds).subspan(1)) {
    if (deleted->empty()) continue;
    if (auto list = cleaned_if_changed(json_path(g.setting("sidebar"), {"pinned", name}), *deleted))
      pinned[name] = std::move(*list);
  }
  if (!pinned.empty()) ops.push_back({{"kind", "setting"}, {"key", "sidebar"}, {"value", {{"pinned", pinned}}}});

  const Json* ui = g.setting("uiState");
  Json ui_changes = Json::object();
  if (!deleted_bookmarks.empty()) {
    const Json* preview = json_path(ui, {"preview"});
    Json preview_changes = Json::object();
    const Json* top = json_path(preview, {"pane", "top"});
    const Json* bottom = json_path(preview, {"pane", "bottom"});
    Json new_top = to_json_list(id_list_without(top ? *top : Json(), &deleted_bookmarks));
    Json new_bottom = to_json_list(id_list_without(bottom ? *bottom : Json(), &deleted_bookmarks));
    if (!same_json_text(new_top, stored_list_or_empty(top)) ||
        !same_json_text(new_bottom, stored_list_or_empty(bottom)))
      preview_changes["pane"] = {{"top", new_top}, {"bottom", new_bottom}};
    Json active = Json::object();
    // A deleted active tab becomes the last entry left in the cleaned list of the same pane, or
    // null when that pane is empty. Example: top [A,B,C] with C active and C deleted gives B.
    for (const auto& [pane, list] : {std::pair<const char*, const Json*>{"top", &new_top}, {"bottom", &new_bottom}}) {
      const Json* tab = json_path(preview, {"activeTabId", pane});
      if (tab && tab->is_string() && deleted_bookmarks.contains(tab->get<std::string>()))
        active[pane] = list->empty() ? Json() : list->back();
    }
    if (!active.empty()) preview_changes["activeTabId"] = std::move(active);
    // These maps are keyed by bookmark id; each deleted key is written as null in the patch rather
    // than by rewriting the whole map.
    for (const char* member : {"activeSections", "tabs"}) {
      const Json* names = json_path(preview, {member});
      if (!names || !names->is_object()) continue;
      Json gone = Json::object();
      for (const std::string& id : deleted_bookmarks)
        if (names->contains(id)) gone[id] = nullptr;
      if (!gone.empty()) preview_changes[member] = std::move(gone);
    }
    if (!preview_changes.empty()) ui_changes["preview"] = std::move(preview_changes);
  }
  if (!deleted_collections.empty())
    if (auto list = cleaned_if_changed(json_path(ui, {"openCollections"}), deleted_collections))
      ui_changes["openCollections"] = std::move(*list);
  if (!deleted_tags.empty())
    if (auto list = cleaned_if_changed(json_path(ui, {"openTags"}), deleted_tags))
      ui_changes["openTags"] = std::move(*list);
  if (!ui_changes.empty()) ops.push_back({{"kind", "setting"}, {"key", "uiState"}, {"value", ui_changes}});

  if (!deleted_collections.empty()) {
    for (const char* key : {"collections", "extension"}) {
      const Json* d = json_path(g.setting(key), {"defaultCollection"});
      // The default is cleared to null rather than moved elsewhere.
      if (d && d->is_string() && deleted_collections.contains(d->get<std::string>()))
        ops.push_back({{"kind", "setting"}, {"key", key}, {"value", {{"defaultCollection", nullptr}}}});
    }
  }
}

Result<Plan> plan_permanent_delete(const EntityGraph& g, const std::string& object,
                                   const IdList& entity_ids, const std::string& now) {
  const IdList selection = dedupe_trimmed_ids(entity_ids);
  if (selection.empty()) return fail("Select at least one item to delete permanently.");
  if (selection.size() > kSelectionLimit)
    return fail("Permanent deletion is limited to " + std::to_string(kSelectionLimit) + " selected items.");
  if (object != "tags" && object != "log_book" && object != "bookmarks" && object != "collections")
    return fail("Unsupported permanent delete object: " + object);
  const RecordMap& selected_map = g.records(object);
  for (const std::string& id : selection)
    if (!selected_map.contains(id)) return fail("One or more selected items are no longer available. Sync and retry.");
  // Bookmarks and collections must already be flagged deleted; widget collections are exempt. Tags
  // and log entries need no trash step.
  if (object == "bookmarks" || object == "collections") {
    for (const std::string& id : selection) {
      const Record& r = selected_map.at(id);
      const std::string* type = r.text(Member::Type);
      const bool widget = object == "collections" && type && *type == "widget";
      if (!r.flag(kIsDeleted) && !widget) return fail("Only items already in Trash can be deleted permanently.");
    }
  }

  IdSet collections;
  // The whole subtree is deleted, so every descendant is checked for protection, not only the
  // selected roots.
  if (object == "collections") collections = subtree_ids(g.collections(), selection);
  if (any_protected(IdList(collections.begin(), collections.end()), g.collections()))
    return fail("Protected collections cannot be deleted permanently.");

  IdSet bookmarks;
  if (object == "bookmarks") bookmarks.insert(selection.begin(), selection.end());
  if (!collections.empty()) {
    // Bookmarks are found under their normalized parent, as sub-collections
    // are, so none survives naming a deleted collection.
    for (const auto& [key, b] : g.bookmarks())
      if (const std::string* id = b.id(); id && collections.contains(normalized_parent(b))) bookmarks.insert(*id);
  }
  // Highlights are found through the bookmark id they name. The closure then takes highlights of
  // highlights at any depth in one pass.
  if (!bookmarks.empty()) {
    ReverseIndex highlights;
    for (const auto& [key, b] : g.bookmarks()) {
      const std::string* id = b.id();
      const std::string* type = b.text(Member::ObjectType);
      if (id && type && *type == "highlight") highlights[std::string(b.text_or_empty(Member::BookmarkId))].push_back(*id);
    }
    close_over(bookmarks, highlights);
  }

  IdSet tags;
  if (object == "tags") tags.insert(selection.begin(), selection.end());

  IdSet logs;
  if (object == "log_book") logs.insert(selection.begin(), selection.end());
  // Log entries of deleted bookmarks are added, and then every entry below a deleted one. An entry
  // hangs under its LogId when that is non-empty, otherwise under its ParentLogId.
  if (!logs.empty() || !bookmarks.empty()) {
    ReverseIndex below;
    for (const auto& [key, e] : g.log_book()) {
      const std::string* id = e.id();
      if (!id) continue;
      if (bookmarks.contains(std::string(e.text_or_empty(Member::BookmarkId)))) logs.insert(*id);
      const std::string* log_id = e.text(Member::LogId);
      std::string ref = log_id && !log_id->empty() ? *log_id : std::string(e.text_or_empty(Member::ParentLogId));
      below[ref].push_back(*id);
    }
    close_over(logs, below);
  }

  IdSet backlinks;
  // Ids are compared without type words, so a link is removed when either end's id is in any of
  // the three deleted sets.
  auto gone = [&](std::string_view id) {
    std::string s(id);
    return bookmarks.contains(s) || collections.contains(s) || tags.contains(s);
  };
  for (const auto& [key, l] : g.backlinks())
    if (const std::string* id = l.id(); id && (gone(l.text_or_empty(Member::SourceId)) || gone(l.text_or_empty(Member::TargetId))))
      backlinks.insert(*id);

  IdSet annotations;
  // Annotations on a deleted bookmark or highlight are taken, then replies to them through Parent
  // at any depth.
  if (!bookmarks.empty()) {
    ReverseIndex replies;
    for (const auto& [key, a] : g.annotations()) {
      const std::string* id = a.id();
      if (!id) continue;
      if (bookmarks.contains(std::string(a.text_or_empty(Member::BookmarkId))) ||
          bookmarks.contains(std::string(a.text_or_empty(Member::HighlightId))))
        annotations.insert(*id);
      replies[std::string(a.text_or_empty(Member::Parent))].push_back(*id);
    }
    close_over(annotations, replies);
  }

  std::vector<const Record*> child_tags;
  Json tag_items = Json::array();
  if (!tags.empty()) {
    // Only direct children that survive are reparented by reparent_items; deeper tags stay under
    // those children.
    for (const auto& [key, t] : g.tags())
      if (const std::string* id = t.id(); id && !tags.contains(*id) && tags.contains(std::string(t.text_or_empty(Member::Parent))))
        child_tags.push_back(&t);
    tag_items = reparent_items(child_tags, tags, g.tags(), now);
  }

  std::vector<const Record*> tagged;
  std::vector<const Record*> pinning;
  if (!tags.empty() || !collections.empty()) {
    for (const auto& [key, b] : g.bookmarks()) {
      if (!tags.empty() && b.tags && std::any_of(b.tags->begin(), b.tags->end(),
                                                 [&](const std::string& t) { return tags.contains(t); }))
        tagged.push_back(&b);
      const std::string* id = b.id();
      // Bookmarks being deleted are skipped for pin cleanup, but `tagged` still includes them.
      if (!collections.empty() && id && !bookmarks.contains(*id) && b.pinned_collections &&
          std::any_of(b.pinned_collections->begin(), b.pinned_collections->end(),
                      [&](const std::string& c) { return collections.contains(c); }))
        pinning.push_back(&b);
    }
  }
  Json pin_items = Json::array();
  if (!bookmarks.empty() || !collections.empty())
    pin_items = pinned_to_top_items(g.collections(), collections, bookmarks, now);

  // While locked, the plan is refused if any deleted, untagged, unpinned log-linked or pin-cleaned
  // record is private, or any deleted or reparented tag or collection is in a private branch.
  if (private_mode_locked(g)) {
    const PrivateSets p = PrivateSets::of(g);
    bool touches = false;
    for (const std::string& id : bookmarks) touches = touches || bookmark_is_private(g, p, id);
    for (const Record* b : tagged) touches = touches || (b->id() && bookmark_is_private(g, p, *b->id()));
    // Records in `pinning` and `child_tags` were only collected with an id, so the dereferences
    // here are backed by those filters.
    for (const Record* b : pinning) touches = touches || bookmark_is_private(g, p, *b->id());
    for (const std::string& id : logs) {
      auto it = g.log_book().find(id);
      // A log entry is found by its row id or by its own "_id".
      const Record* e = it != g.log_book().end() ? &it->second : nullptr;
      if (!e)
        for (const auto& [key, r] : g.log_book())
          if (r.id() && *r.id() == id) e = &r;
      // A log entry's privacy is its bookmark's.
      if (e) touches = touches || bookmark_is_private(g, p, std::string(e->text_or_empty(Member::BookmarkId)));
    }
    for (const std::string& id : collections) touches = touches || p.collections.contains(id);
    for (const Json& item : pin_items) touches = touches || p.collections.contains(item["id"].get<std::string>());
    for (const std::string& id : tags) touches = touches || p.tags.contains(id);
    for (const Record* t : child_tags) touches = touches || p.tags.contains(*t->id());
    if (touches) return fail("Unlock private mode because permanent deletion affects private content.");
  }

  // Patches and settings come first. Deletes then run annotations, log entries, backlinks,
  // bookmarks, collections and finally tags, so records that name others go before what they name.
  Json changes = Json::array();
  auto ids_of = [](const std::vector<const Record*>& records) {
    IdList ids;
    for (const Record* r : records)
      if (r->id()) ids.push_back(*r->id());
    return ids;
  };
  if (!tagged.empty())
    push_patch_ops(changes, "bookmarks", ids_of(tagged),
                   {{"arrayOperation", {{"action", "remove"}, {"field", "tags"}, {"values", to_json_list(tags)}}},
                    {"updatedAt", now}});
  if (!pinning.empty())
    push_patch_ops(changes, "bookmarks", ids_of(pinning),
                   {{"arrayOperation",
                     {{"action", "remove"}, {"field", "pinnedCollections"}, {"values", to_json_list(collections)}}},
                    {"updatedAt", now}});
  push_patch_each_ops(changes, "tags", std::move(tag_items));
  push_patch_each_ops(changes, "collections", std::move(pin_items));
  settings_cleanup_operations(changes, g, bookmarks, collections, tags);
  push_delete_ops(changes, "annotations", annotations);
  push_delete_ops(changes, "log_book", logs);
  push_delete_ops(changes, "backlinks", backlinks);
  push_delete_ops(changes, "bookmarks", bookmarks);
  push_delete_ops(changes, "collections", collections);
  push_delete_ops(changes, "tags", tags);

  Plan plan;
  // Annotations and backlinks are deleted but not counted.
  plan.count = static_cast<uint32_t>(bookmarks.size() + logs.size() + collections.size() + tags.size());
  // The whole cascade is carried inside a single permanentDelete operation, next to the selection
  // as given.
  plan.operations.push_back(
      {{"kind", "permanentDelete"}, {"object", object}, {"ids", to_json_list(selection)}, {"changes", changes}});
  return plan;
}

}  // namespace tavrenlok::mutation_plans
