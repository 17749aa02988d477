// The plans' shared helpers: see helpers.h.
#include "mutation_plans/helpers.h"

#include "common/text.h"

namespace tavrenlok::mutation_plans {

// Trims each entry, drops ones that trim to empty, and keeps only the first occurrence of each
// trimmed text in input order. For example, {" a", "a", "", "b"} becomes ["a", "b"], because " a"
// and "a" collapse to the same key.
IdList dedupe_trimmed_ids(std::span<const std::string> ids) {
  IdList out;
  IdSet seen;
  for (const std::string& raw : ids) {
    std::string_view t = text::trim_unicode_whitespace(raw);
    if (t.empty()) continue;
    std::string s(t);
    // insert(...).second is false when the text was seen before, so a later duplicate is skipped
    // and the first position wins.
    if (!seen.insert(s).second) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// A null pointer, empty text, "root" and "0" all map to the single top-level key "0", so callers
// can compare parents without special cases. Surrounding white space is removed first: " c2 "
// gives "c2" and " root " gives "0".
std::string normalize_parent_id(const std::string* parent) {
  if (!parent) return "0";
  std::string_view t = text::trim_unicode_whitespace(*parent);
  if (t.empty() || t == "root" || t == "0") return "0";
  return std::string(t);
}

namespace {

// The exclusion test uses the entry as stored, before trimming. With "x" excluded, " x" is not
// excluded and is added as "x". The `taken` set drops repeats after trimming.
void append_cleaned(IdList& out, IdSet& taken, const std::string& entry, const IdSet* excluded) {
  if (excluded && excluded->contains(entry)) return;
  std::string_view t = text::trim_unicode_whitespace(entry);
  if (t.empty()) return;
  std::string s(t);
  if (taken.insert(s).second) out.push_back(std::move(s));
}

}  // namespace

// A value that is not an array yields an empty list, and non-text elements are skipped rather than
// refused.
IdList id_list_without(const Json& list, const IdSet* excluded) {
  IdList out;
  if (!list.is_array()) return out;
  IdSet taken;
  for (const Json& e : list)
    if (e.is_string()) append_cleaned(out, taken, e.get_ref<const std::string&>(), excluded);
  return out;
}

IdList id_list_without(const IdList& texts, const IdSet* excluded) {
  IdList out;
  IdSet taken;
  for (const std::string& e : texts) append_cleaned(out, taken, e, excluded);
  return out;
}

// Records with no id or an empty id are left out. Keys are normalized parents, so records with no
// parent, "root" or " 0 " all land under "0", and " c2 " groups with "c2".
ChildrenIndex children_by_parent(const RecordMap& records) {
  ChildrenIndex index;
  for (const auto& [key, r] : records) {
    const std::string* id = r.id();
    if (!id || id->empty()) continue;
    index[normalized_parent(r)].push_back(*id);
  }
  return index;
}

// Unlike children_by_parent, records with an empty id are kept, and the key is the stored text
// untrimmed. " c2 " and "c2" are therefore separate keys, and a record without a parent goes under
// "".
ChildrenIndex children_by_raw_parent(const RecordMap& records) {
  ChildrenIndex index;
  for (const auto& [key, r] : records) {
    const std::string* id = r.id();
    if (!id) continue;
    index[std::string(r.text_or_empty(Member::Parent))].push_back(*id);
  }
  return index;
}

// `out` is both the result and the visited set, so a record enters `work` at most once. A cycle
// such as loopA to loopB to loopA ends after both are added. Roots are included even when the
// index has no entry for them.
IdSet subtree_ids(const ChildrenIndex& index, std::span<const std::string> roots) {
  IdSet out;
  IdList work;
  for (const std::string& raw : roots) {
    std::string_view t = text::trim_unicode_whitespace(raw);
    if (t.empty()) continue;
    std::string s(t);
    if (out.insert(s).second) work.push_back(std::move(s));
  }
  // The traversal is depth-first from a stack rather than by recursion, so chain length is limited
  // by heap memory, not by call depth.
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

IdSet subtree_ids(const RecordMap& records, std::span<const std::string> roots) {
  return subtree_ids(children_by_parent(records), roots);
}

// Splits into slices of at most kRunLength, in order. For example, 2500 ids give runs of 1000,
// 1000 and 500, and an empty list gives no runs.
std::vector<IdList> chunk_ids(const IdList& ids) {
  std::vector<IdList> runs;
  for (size_t i = 0; i < ids.size(); i += kRunLength)
    runs.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                      ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kRunLength)));
  return runs;
}

Json to_json_list(const IdList& ids) {
  Json a = Json::array();
  for (const std::string& id : ids) a.push_back(id);
  return a;
}

Json to_json_list(const IdSet& ids) {
  Json a = Json::array();
  for (const std::string& id : ids) a.push_back(id);
  return a;
}

// The ids are cleaned before chunking, so blanks and duplicates never reach an operation. An input
// that cleans to nothing appends no operation at all.
void push_delete_ops(Json& ops, std::string_view object, const IdList& ids) {
  for (const IdList& run : chunk_ids(dedupe_trimmed_ids(ids)))
    ops.push_back({{"kind", "delete"}, {"object", object}, {"ids", to_json_list(run)}});
}

// Copies the set into a list in the set's iteration order, then follows the same cleaning and
// chunking path as the list overload.
void push_delete_ops(Json& ops, std::string_view object, const IdSet& ids) {
  push_delete_ops(ops, object, IdList(ids.begin(), ids.end()));
}

void push_patch_ops(Json& ops, std::string_view object, const IdList& ids, const Json& patch) {
  for (const IdList& run : chunk_ids(dedupe_trimmed_ids(ids)))
    ops.push_back(
        {{"kind", "patch"}, {"object", object}, {"ids", to_json_list(run)}, {"patch", patch}});
}

// `items` is taken by value, so moving each element out of it touches only this function's copy.
// Each run holds at most kRunLength items, in order.
void push_patch_each_ops(Json& ops, std::string_view object, Json items) {
  for (size_t i = 0; i < items.size(); i += kRunLength) {
    Json run = Json::array();
    for (size_t k = i; k < items.size() && k < i + kRunLength; ++k) run.push_back(std::move(items[k]));
    ops.push_back({{"kind", "patchEach"}, {"object", object}, {"items", std::move(run)}});
  }
}

// Compares the serialized text of the two values instead of comparing the values directly.
bool same_json_text(const Json& a, const Json& b) {
  return json::write_value(a) == json::write_value(b);
}

// An id with no matching record is ignored here, not counted as protected. Callers that need
// existence must check it separately.
bool any_protected(std::span<const std::string> ids, const RecordMap& records) {
  for (const std::string& id : ids) {
    auto it = records.find(id);
    if (it != records.end() && it->second.flag(kIsProtected)) return true;
  }
  return false;
}

// With an empty path the input pointer is returned unchanged, even when it is null. Each step
// requires the current value to be an object that has that member.
const Json* json_path(const Json* value, std::initializer_list<std::string_view> path) {
  for (std::string_view step : path) {
    if (!value || !value->is_object()) return nullptr;
    auto it = value->find(step);
    if (it == value->end()) return nullptr;
    value = &*it;
  }
  return value;
}

// For each child, follows the parent chain upward until it reaches a parent that is not in
// `removed`. For example, with A and B removed, a child of A where A's parent is B and B's parent
// is C gets parent C. A child whose record has no id is skipped.
Json reparent_items(std::span<const Record* const> children, const IdSet& removed,
                    const RecordMap& records, const std::string& now) {
  Json items = Json::array();
  for (const Record* child : children) {
    const std::string* id = child->id();
    if (!id) continue;
    std::string candidate(child->text_or_empty(Member::Parent));
    IdSet met;
    // `met` stops the walk on a loop: with A and B removed and each naming the other as parent,
    // the walk returns to A, the insert fails, and the check below sets "0".
    while (removed.contains(candidate) && met.insert(candidate).second) {
      auto it = records.find(candidate);
      candidate = it == records.end() ? std::string() : std::string(it->second.text_or_empty(Member::Parent));
      // A missing ancestor record or an empty parent text ends the chain at the top level, "0".
      if (candidate.empty()) candidate = "0";
    }
    // A walk that came back to a removed ancestor found no surviving one.
    if (candidate.empty() || removed.contains(candidate)) candidate = "0";
    items.push_back({{"id", *id}, {"patch", {{"parent", candidate}, {"updatedAt", now}}}});
  }
  return items;
}

}  // namespace tavrenlok::mutation_plans
