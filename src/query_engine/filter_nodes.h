// Reading the shape of a filter tree (the JSON `FilterNode` of get_data)
// without evaluating it: where its root is, which text-search leaves it
// carries, and which field names it mentions.
//
// Pure functions over values the caller owns; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tavrenlok::query_engine {

using json::Json;

// The member `key` of `object`, or nullptr when it has none (or is no
// object).
const Json* member(const Json& object, std::string_view key);

// The node a tree is evaluated from: null gives none; an object's "query"
// member (none when that is null); an object that has "field" or
// "operator" itself; any other object none; any other value itself (it then
// stands for every document).
const Json* filter_tree_root(const Json& value);

// A tree with its text-search leaves taken out, and the texts they carried.
struct TextQuerySplit {
  std::optional<Json> tree;  // none: nothing is left to evaluate
  std::vector<std::string> texts;
};

// Takes the text-search leaves ("text", "global" or "content" with a
// contains-like condition and a string value) out of the top of the tree,
// out of a "query" wrapper and out of "and" groups, so that the texts go to
// the full-text search instead of the per-document conditions.
TextQuerySplit extract_text_query(const Json* tree);

// Adds every field name the tree mentions (through "query", "filters" and
// "filter"), without trailing "_tokens"; "_id" is left out.
void collect_filter_fields(const Json* tree, std::unordered_set<std::string>& names);

// The name without every trailing "_tokens" (collect_filter_fields' rule;
// the same as the canonical field name apart from the three aliases).
std::string strip_tokens_suffix(std::string name);

}  // namespace tavrenlok::query_engine
