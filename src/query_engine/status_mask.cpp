// Status masks: see status_mask.h.
//
// The per-document rule walks each bookmark's parent chain through the
// collections. The mask decides the same thing once per request instead:
// which collections sit (at any depth) under a deleted collection, so that
// a bookmark needs one look at its parent. On bookmarks, whose projection
// always carries both flags, documents posted under the values "false" or
// "0" of a flag cannot have it set, so only the others are read.
#include "query_engine/status_mask.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "query_engine/filter_tree.h"
#include "query_engine/string_hash.h"

namespace tavrenlok::query_engine {

namespace {

// `set` minus the documents of a posting.
void subtract(Roaring& set, const Posting& posting) {
  if (set.cardinality() < posting.cardinality()) {
    std::vector<uint32_t> gone;
    for (uint32_t doc : set)
      if (posting.contains(doc)) gone.push_back(doc);
    set -= Roaring(gone.size(), gone.data());
  } else {
    set -= posting.to_roaring();
  }
}

// The documents of `candidates` whose flag is set.
Roaring flagged(const QueryIndex& index, std::string_view object, const Roaring& candidates,
                std::string_view flag) {
  Roaring maybe = candidates;
  if (object == "bookmarks") {
    for (std::string_view unset : {"false", "0"})
      if (const Posting* p = index.value_docs(object, flag, unset)) subtract(maybe, *p);
  }
  PropertyKey key(flag);
  std::vector<uint32_t> out;
  for (uint32_t doc : maybe) {
    auto view = index.document(doc);
    if (view && record_flag(view->fields, key)) out.push_back(doc);
  }
  return Roaring(out.size(), out.data());
}

// The parent of a document as text, written into `scratch` unless it is a
// string (then the view is the string itself).
std::optional<std::string_view> parent_text(ValueRef fields, const PropertyKey& key,
                                            std::string& scratch) {
  auto v = property_value(fields, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->as_string();
  auto t = id_text_of(*v);
  if (!t) return std::nullopt;
  scratch = std::move(*t);
  return std::string_view(scratch);
}

// Record ids of the collections that are deleted or lie under a deleted
// collection: the walk of a bookmark's parent chain fails exactly when its
// parent is one of them. A walk that comes back to a collection it has
// seen ends there, so every collection of a cycle gets the same answer.
StringSet trashed_collections(const QueryIndex& index) {
  StringSet trashed;
  const Roaring* collections = index.object_docs("collections");
  if (!collections) return trashed;
  PropertyKey parent_key("parent");
  PropertyKey deleted_key("isDeleted");
  std::unordered_map<DocId, bool> known;
  struct Step {
    DocId doc;
    bool deleted;
  };
  std::vector<Step> path;
  std::unordered_map<DocId, size_t> on_path;
  std::string scratch;
  for (uint32_t start : *collections) {
    if (known.contains(start)) continue;
    path.clear();
    on_path.clear();
    std::optional<DocId> next = start;
    std::optional<bool> tail;  // the answer where the walk joined a known one
    size_t cycle_start = std::string::npos;
    while (next) {
      if (auto k = known.find(*next); k != known.end()) {
        tail = k->second;
        break;
      }
      if (auto p = on_path.find(*next); p != on_path.end()) {
        cycle_start = p->second;
        break;
      }
      auto view = index.document(*next);
      if (!view) break;
      on_path.emplace(*next, path.size());
      path.push_back({*next, record_flag(view->fields, deleted_key)});
      auto parent = parent_text(view->fields, parent_key, scratch);
      next = parent ? index.doc_id_of("collections", *parent) : std::nullopt;
    }
    bool below = tail.value_or(false);
    if (cycle_start != std::string::npos) {
      for (size_t i = cycle_start; i < path.size(); ++i) below = below || path[i].deleted;
      for (size_t i = cycle_start; i < path.size(); ++i) known[path[i].doc] = below;
      path.resize(cycle_start);
    }
    for (size_t i = path.size(); i-- > 0;) {
      below = below || path[i].deleted;
      known[path[i].doc] = below;
    }
  }
  for (auto& [doc, is_trashed] : known)
    if (is_trashed) trashed.emplace(index.document(doc)->id);
  return trashed;
}

bool is_highlight(ValueRef fields) {
  if (!fields.is_object()) return false;
  auto t = fields.find(TAV_FIELD_ID("objectType"));
  return t && t->is_string() && t->as_string() == "highlight";
}

}  // namespace

StatusMasks status_masks(const QueryIndex& index, std::string_view object, const Roaring& docs) {
  StatusMasks m;
  m.deleted = flagged(index, object, docs, "isDeleted");
  m.archived = flagged(index, object, docs, "isArchived");
  if (object != "bookmarks") return m;
  Roaring shown = docs - m.deleted - m.archived;
  if (shown.isEmpty()) return m;
  StringSet trashed = trashed_collections(index);
  if (trashed.empty()) return m;
  PropertyKey parent_key("parent");
  std::string scratch;
  std::vector<uint32_t> hidden;
  for (uint32_t doc : shown) {
    auto view = index.document(doc);
    if (!view) continue;
    auto parent = parent_text(view->fields, parent_key, scratch);
    if (parent && trashed.contains(*parent) && !is_highlight(view->fields)) hidden.push_back(doc);
  }
  m.in_trashed_collection = Roaring(hidden.size(), hidden.data());
  return m;
}

Roaring apply_status_masks(const StatusMasks& masks, const Roaring& candidates,
                           std::string_view dashboard) {
  if (dashboard == "trash") return candidates & masks.deleted;
  if (dashboard == "archive") return (candidates & masks.archived) - masks.deleted;
  return candidates - masks.deleted - masks.archived - masks.in_trashed_collection;
}

Roaring apply_status_mask(const QueryIndex& index, std::string_view object,
                          const Roaring& candidates, std::string_view dashboard) {
  return apply_status_masks(status_masks(index, object, candidates), candidates, dashboard);
}

bool passes_status_mask(const QueryIndex& index, std::string_view object,
                        std::string_view dashboard, DocId doc) {
  if (!index.document(doc)) return false;
  Roaring one;
  one.add(doc);
  return !apply_status_mask(index, object, one, dashboard).isEmpty();
}

}  // namespace tavrenlok::query_engine
