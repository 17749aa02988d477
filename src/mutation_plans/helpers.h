// Small shared pieces of the plans: cleaning id lists, reading parents,
// indexing a record map by parent, walking a hierarchy, and appending
// operations in runs of at most 1000 ids or items. Pure functions over the
// graph; none touches the database. Walks use work lists, never recursion,
// and visit each record once, so a deep or cyclic hierarchy cannot overflow
// the stack or loop.
// Thread-safety: pure; reentrant.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mutation_plans/graph.h"

namespace tavrenlok::mutation_plans {

inline constexpr size_t kRunLength = 1000;

// Trimmed of Unicode white space, empty ones dropped, each kept at its
// first occurrence, in the given order.
IdList dedupe_trimmed_ids(std::span<const std::string> ids);

// The trimmed parent text; "0" (the top level) for a missing or non-text
// parent, and for "", "root" and "0" after trimming.
std::string normalize_parent_id(const std::string* parent);
inline std::string normalized_parent(const Record& r) { return normalize_parent_id(r.parent()); }

// The text entries of a JSON list that are not in `excluded` (compared as
// stored), trimmed, empty ones and repeats dropped; empty for a non-list.
IdList id_list_without(const Json& list, const IdSet* excluded);
IdList id_list_without(const IdList& texts, const IdSet* excluded);

// Normalized parent id to the `_id` texts of its children, in map order.
using ChildrenIndex = std::unordered_map<std::string, IdList>;
ChildrenIndex children_by_parent(const RecordMap& records);

// Raw parent text (as stored; "" for none) to the `_id` texts of the
// records that name it, in map order.
ChildrenIndex children_by_raw_parent(const RecordMap& records);

// The trimmed non-empty roots and every record below one of them through
// `index`, each once.
IdSet subtree_ids(const ChildrenIndex& index, std::span<const std::string> roots);
IdSet subtree_ids(const RecordMap& records, std::span<const std::string> roots);

// Consecutive runs of at most 1000, in order.
std::vector<IdList> chunk_ids(const IdList& ids);

// {"kind":"delete","object","ids"} per run of the cleaned ids.
void push_delete_ops(Json& ops, std::string_view object, const IdList& ids);
void push_delete_ops(Json& ops, std::string_view object, const IdSet& ids);
// {"kind":"patch","object","ids","patch"} per run of the cleaned ids.
void push_patch_ops(Json& ops, std::string_view object, const IdList& ids, const Json& patch);
// {"kind":"patchEach","object","items"} per run of at most 1000 items.
void push_patch_each_ops(Json& ops, std::string_view object, Json items);

// Both values written as compact JSON give the same bytes.
bool same_json_text(const Json& a, const Json& b);

// Some id names a record whose "isProtected" is true.
bool any_protected(std::span<const std::string> ids, const RecordMap& records);

// A JSON array of texts.
Json to_json_list(const IdList& ids);
Json to_json_list(const IdSet& ids);

// The value at a path of object members; nullptr when a step is missing or
// not an object.
const Json* json_path(const Json* value, std::initializer_list<std::string_view> path);

// For each record whose parent is removed: {"id","patch":{"parent","updatedAt"}}
// naming the nearest ancestor that is not removed, or "0" when the chain of
// removed ancestors reaches the top, a missing record, or loops back.
Json reparent_items(std::span<const Record* const> children, const IdSet& removed,
                    const RecordMap& records, const std::string& now);

}  // namespace tavrenlok::mutation_plans
