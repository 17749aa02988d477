// Filter-tree shape readers: see filter_nodes.h.
#include "query_engine/filter_nodes.h"

#include <string_view>

namespace tavrenlok::query_engine {

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

namespace {

// Matches exactly three ASCII letters spelling "and" in any case, so "AND" and "And" match but "
// and" does not.
bool is_ascii_and(const std::string& s) {
  if (s.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(s[0]) == 'a' && lower(s[1]) == 'n' && lower(s[2]) == 'd';
}

// The texts of a text-search leaf, or none when the node is not one.
std::optional<std::vector<std::string>> text_leaf_texts(const Json& node) {
  const Json* field = member(node, "field");
  if (!field || !field->is_string()) return std::nullopt;
  const auto& f = field->get_ref<const std::string&>();
  if (f != "text" && f != "global" && f != "content") return std::nullopt;
  if (const Json* cond = member(node, "condition"); cond && cond->is_string()) {
    const auto& c = cond->get_ref<const std::string&>();
    if (c != "contains" && c != "exactlyContains" && c != "partiallyContains") return std::nullopt;
  }
  const Json* value = member(node, "value");
  if (!value) return std::nullopt;
  std::vector<std::string> texts;
  if (value->is_string()) {
    texts.push_back(value->get<std::string>());
    return texts;
  }
  if (!value->is_array()) return std::nullopt;
  for (const Json& e : *value)
    if (e.is_string()) texts.push_back(e.get<std::string>());
  if (texts.empty()) return std::nullopt;
  return texts;
}

// One node (present; JSON null is a node like any other value here).
TextQuerySplit extract_node(const Json& node) {
  if (!node.is_object()) return {node, {}};
  if (const Json* query = member(node, "query")) {
    TextQuerySplit sub = extract_node(*query);
    if (sub.texts.empty()) return {node, {}};
    // The query held only text leaves, so the whole wrapper goes.
    if (!sub.tree) return {std::nullopt, std::move(sub.texts)};
    Json copy = node;
    copy["query"] = std::move(*sub.tree);
    return {std::move(copy), std::move(sub.texts)};
  }
  if (auto texts = text_leaf_texts(node)) return {std::nullopt, std::move(*texts)};
  const Json* op = member(node, "operator");
  const Json* filters = member(node, "filters");
  if (op && op->is_string() && is_ascii_and(op->get_ref<const std::string&>()) && filters &&
      filters->is_array() && !filters->empty()) {
    Json kept = Json::array();
    std::vector<std::string> texts;
    for (const Json& child : *filters) {
      TextQuerySplit sub = extract_node(child);
      if (sub.tree) kept.push_back(std::move(*sub.tree));
      for (auto& t : sub.texts) texts.push_back(std::move(t));
    }
    // When no child gave texts, the original node is returned untouched rather than a rebuilt
    // copy.
    if (texts.empty()) return {node, {}};
    if (kept.empty()) return {std::nullopt, std::move(texts)};
    Json copy = node;
    copy["filters"] = std::move(kept);
    return {std::move(copy), std::move(texts)};
  }
  return {node, {}};
}

}  // namespace

// A null value or a null "query" gives no root. An object with "query" yields that member. An
// object with "field" or "operator" is itself the root, and other objects give none. Any
// non-object, such as an array, is returned as the root.
const Json* filter_tree_root(const Json& value) {
  if (value.is_null()) return nullptr;
  if (value.is_object()) {
    if (const Json* query = member(value, "query")) return query->is_null() ? nullptr : query;
    if (value.contains("field") || value.contains("operator")) return &value;
    return nullptr;
  }
  return &value;
}

TextQuerySplit extract_text_query(const Json* tree) {
  if (!tree) return {};
  return extract_node(*tree);
}

std::string strip_tokens_suffix(std::string name) {
  static constexpr std::string_view kSuffix = "_tokens";
  // The suffix is removed repeatedly, so "a_tokens_tokens" becomes "a".
  while (name.size() >= kSuffix.size() &&
         std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix)
    name.resize(name.size() - kSuffix.size());
  return name;
}

// Follows the "filter" chain in a loop and recurses into each "filters" array. It stops at the
// first root that is not an object. "_id" is never added.
void collect_filter_fields(const Json* tree, std::unordered_set<std::string>& names) {
  const Json* node = tree;
  while (node) {
    const Json* root = filter_tree_root(*node);
    if (!root || !root->is_object()) return;
    if (const Json* field = member(*root, "field"); field && field->is_string()) {
      const auto& f = field->get_ref<const std::string&>();
      if (f != "_id") names.insert(strip_tokens_suffix(f));
    }
    if (const Json* filters = member(*root, "filters"); filters && filters->is_array())
      for (const Json& child : *filters) collect_filter_fields(&child, names);
    node = member(*root, "filter");
  }
}

}  // namespace tavrenlok::query_engine
