// Record values as texts: the texts of a value (`value_texts`), the list
// of a record's own, custom and AI properties (`record_property_entries`),
// the word tokens of text fields, the camel-case form of AI values, the
// normalized value text used as the key of value postings, and colours
// (`dominant_color_of`, `hex_color_to_lab`). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query_engine/function_ref.h"
#include "query_engine/value.h"

namespace tavrenlok::query_engine {

// A CIELAB colour (D65 white, L from 0 to 100).
struct Lab {
  double l = 0;
  double a = 0;
  double b = 0;
  bool operator==(const Lab&) const = default;
};

// The texts of a value: a boolean or number as its JSON text, a string
// split at commas with each part trimmed and blank parts dropped, an array
// flattened, an object through its "_id", else "id", else "value" member.
std::vector<std::string> value_texts(ValueRef value);
std::vector<std::string> value_texts(const Json& value);
// Same, one text at a time (the view is valid during the call only).
void for_each_value_text(ValueRef value, FunctionRef<void(std::string_view)> visit);
// The texts of a string value: its comma-separated parts, trimmed, blank
// parts dropped.
void for_each_text_part(std::string_view s, FunctionRef<void(std::string_view)> visit);

struct PropertyEntry {
  std::string key;
  Value value;
};

// Appends the record's property entries: own members (canonical names),
// then members of "customProperties" and "properties", then the AI
// properties named in AI_PROPERTY_NAMES (camel-cased, "ai_" prefixed, with
// an "aiTags" entry before each array). Text members ("title", "url", ...),
// nulls, objects and arrays longer than 100 are not listed.
void record_property_entries(ValueRef record, std::vector<PropertyEntry>& out);
// Same entries without copies; the value view is valid during the call.
void for_each_property_entry(ValueRef record,
                             FunctionRef<void(std::string_view key, ValueRef value)> visit);
// Same, with each key as an interned FieldId.
void for_each_property_entry_id(ValueRef record, FunctionRef<void(FieldId key, ValueRef value)> visit);

// The word tokens of a text: lower-cased, maximal runs of letters, digits,
// "-", "." and "_".
std::vector<std::string> text_tokens(std::string_view text);
void for_each_text_token(std::string_view text, FunctionRef<void(std::string_view)> visit);

// White space dropped; the first character lower-cased and every character
// after a run of white space upper-cased.
std::string to_camel_case(std::string_view text);

// Trimmed of white space, then of double quotes at both ends, lower-cased.
std::string normalized_value_text(std::string_view text);
void normalized_value_text_into(std::string_view text, std::string& out);

// "#rrggbb" (any number of leading "#", white space around) to CIELAB.
std::optional<Lab> hex_color_to_lab(std::string_view text);

// The first of /file/colors/0/color, /file/dominantColor,
// /assets/dominantColor and /dominantColor that exists decides.
std::optional<Lab> dominant_color_of(ValueRef record);

}  // namespace tavrenlok::query_engine
