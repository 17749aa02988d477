// Content-type tables: see content_types.h.
#include "query_engine/content_types.h"

#include <algorithm>

#include "common/json.h"

namespace tavrenlok::query_engine {

// A linear scan with exact, case-sensitive equality.
bool is_ai_property_name(std::string_view name) {
  return std::find(AI_PROPERTY_NAMES.begin(), AI_PROPERTY_NAMES.end(), name) !=
         AI_PROPERTY_NAMES.end();
}

// Expects an object whose values are arrays of strings. Anything else, at any depth, makes the
// whole result empty rather than partial. Repeated keys within one array keep only their first
// occurrence, in order.
StringMap<KeySet> parse_key_document(std::string_view text) {
  StringMap<KeySet> out;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return {};
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!it.value().is_array()) return {};
    KeySet keys;
    for (const json::Json& k : it.value()) {
      if (!k.is_string()) return {};
      const std::string& s = k.get_ref<const std::string&>();
      if (keys.set.insert(s).second) keys.ordered.push_back(s);
    }
    out.emplace(it.key(), std::move(keys));
  }
  return out;
}

namespace {

// Parsed on the first call; C++ runs the static initializer once even under concurrent first
// calls.
const StringMap<KeySet>& property_table() {
  static const StringMap<KeySet> table = parse_key_document(documents::kContentTypeProperties);
  return table;
}

// Each alias group whose own name has AI keys lends a copy of them to its members that have none
// of their own.
StringMap<KeySet> build_ai_table() {
  StringMap<KeySet> table = parse_key_document(documents::kAiPropertyKeys);
  StringMap<KeySet> groups = parse_key_document(documents::kContentTypeAliases);
  StringMap<KeySet> added;
  for (const auto& [group, members] : groups) {
    // The group "location" is looked up under the name "place", which the
    // AI document does not hold, so its members inherit nothing.
    std::string_view lookup = group == "location" ? std::string_view("place") : group;
    auto own = table.find(lookup);
    if (own == table.end()) continue;
    for (const std::string& member : members.ordered) {
      // A member with its own entry keeps it, and the first group to reach a member wins.
      if (table.count(member) || added.count(member)) continue;
      added.emplace(member, own->second);
    }
  }
  // Merging after the loop means the lookups above see only the document's own entries, so
  // inherited keys are never passed on again.
  for (auto& [type, keys] : added) table.emplace(type, std::move(keys));
  return table;
}

const StringMap<KeySet>& ai_table() {
  static const StringMap<KeySet> table = build_ai_table();
  return table;
}

}  // namespace

// Returns a pointer into the static table, valid for the rest of the program, or nullptr for an
// unknown type.
const KeySet* content_type_properties(std::string_view type) {
  const auto& t = property_table();
  auto it = t.find(type);
  return it == t.end() ? nullptr : &it->second;
}

// Same lookup on the AI table, which includes the keys inherited from alias groups.
const KeySet* ai_keys_of(std::string_view type) {
  const auto& t = ai_table();
  auto it = t.find(type);
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace tavrenlok::query_engine
