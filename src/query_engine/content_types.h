// The three compiled-in content-type documents and the tables read from
// them: which typed custom properties and which AI keys belong to a
// record's content type, and the fixed list of AI property names.
//
// The documents are parsed once, on first use; a document that is not a
// JSON object of string arrays gives an empty table. Thread-safe: the
// one-time build is guarded, the tables are read-only afterwards.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "query_engine/string_hash.h"

namespace tavrenlok::query_engine {

namespace documents {
// The JSON texts as compiled in (src/query_engine/data).
extern const std::string_view kContentTypeProperties;  // CONTENT_TYPE_PROPERTIES
extern const std::string_view kAiPropertyKeys;         // AI_PROPERTY_KEYS
extern const std::string_view kContentTypeAliases;     // CONTENT_TYPE_ALIASES
}  // namespace documents

// AI_PROPERTY_NAMES: the AI properties a record lists as its own entries.
inline constexpr std::array<std::string_view, 39> AI_PROPERTY_NAMES = {
    "activity",   "aesthetic",     "artStyle",      "audience",         "benefits",
    "careLevel",  "category",      "colorScheme",   "complexity",       "context",
    "cultivation", "demographic",  "dietaryTag",    "effort",           "energy",
    "flavorProfile", "format",     "genre",         "imageType",        "industry",
    "instrumentation", "intent",   "mood",          "narrativeStyle",   "notability",
    "occasion",   "pacing",        "plantUses",     "preparationStyle", "purpose",
    "servingStyle", "setting",     "skillFocus",    "style",            "subgenre",
    "theme",      "timePeriod",    "tone",          "vibe"};

bool is_ai_property_name(std::string_view name);

// A content type's keys: `ordered` keeps the document's order (repeats
// dropped), `set` answers membership.
struct KeySet {
  std::vector<std::string> ordered;
  StringSet set;
  bool contains(std::string_view k) const { return set.find(k) != set.end(); }
};

// The typed custom property keys of a content type (no aliases applied),
// or nullptr when the type has no entry.
const KeySet* content_type_properties(std::string_view type);

// The AI keys of a content type: its own entry in AI_PROPERTY_KEYS, else
// the keys of its alias group when the group is itself a type of that
// document; nullptr when neither.
const KeySet* ai_keys_of(std::string_view type);

// Parses one document as an object of string arrays; empty on any fault.
StringMap<KeySet> parse_key_document(std::string_view text);

}  // namespace tavrenlok::query_engine
