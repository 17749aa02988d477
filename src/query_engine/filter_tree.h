// Evaluation of a filter tree (the JSON `FilterNode` of get_data) over the
// query index: and / or / not groups over compressed bitmaps of document
// ids, and the leaves, answered from the value postings where they can be
// (equalities, tags, links) and document by document where they cannot
// (dates, date parts, other conditions, derived flags, colours).
//
// Every leaf is evaluated against the whole universe (all documents of the
// object), never against its siblings' partial result. Nothing fails: a
// malformed node matches every document, an unreadable value nothing.
//
// Thread-safety: reads the index only; the caller holds its read lock for
// the evaluator's life. An evaluator belongs to one request.
#pragma once

#include <roaring/roaring.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "query_engine/query_index.h"
#include "query_engine/string_hash.h"

namespace tavrenlok::query_engine {

class FilterEvaluator {
 public:
  // `today` is the UTC date (days since the epoch) date keywords count from.
  FilterEvaluator(const QueryIndex& index, std::string_view object, int64_t today);

  // Every document of the object.
  const Roaring& universe() const { return universe_; }

  // evaluate_filter_tree: no tree, or no root, gives the universe.
  Roaring evaluate_tree(const Json* query);
  Roaring evaluate_group(const Json& node);
  Roaring evaluate_leaf(const Json& node);

 private:
  Roaring tags_leaf(std::string_view condition, const Json& value);
  Roaring derived_leaf(std::string_view field, std::string_view condition, const Json& value);
  Roaring link_leaf(std::string_view field, const Json& value);
  Roaring colour_leaf(std::string_view condition, const Json& value);
  Roaring general_leaf(std::string_view field, std::string_view condition, const Json& value);
  // The record id of the tag whose normalized name is `normalized`, if any.
  std::optional<std::string> tag_id_named(const std::string& normalized);
  const StringSet& annotated();

  const QueryIndex& index_;
  std::string object_;
  int64_t today_;
  Roaring universe_;
  std::optional<StringSet> annotated_;
};

Roaring evaluate_filter_tree(const QueryIndex& index, std::string_view object, const Json* query,
                             int64_t today);

// The documents of `object` whose record id is in `ids`.
Roaring documents_with_ids(const QueryIndex& index, std::string_view object,
                           const std::vector<std::string>& ids);

// A copy of the postings of ("tags", normalized text) for the object.
Roaring tag_documents(const QueryIndex& index, std::string_view object, std::string_view text);

// The ids that one of `wanted` links to (or from): `output_key` of every
// backlinks document whose `match_key` reads as a text in `wanted`.
std::vector<std::string> linked_ids(const QueryIndex& index, std::string_view match_key,
                                    std::string_view output_key, const StringSet& wanted);

// The record ids some annotation points at.
StringSet annotated_ids(const QueryIndex& index);

// A note that is text: not on a "note" record, present, not null, and not
// a blank string.
bool has_note_text(ValueRef fields);

// The "withoutTags" test: no object, or "tags" missing, null, an empty
// array or a blank string.
bool has_no_tags(ValueRef fields);

// A boolean record flag: true, a non-zero integer, or "1" / "true" in any
// ASCII case.
bool record_flag(ValueRef fields, const PropertyKey& key);
bool record_flag(ValueRef fields, std::string_view key);

// false for JSON false, "0" and "false"; true for everything else.
bool value_truth(const Json& value);

}  // namespace tavrenlok::query_engine
