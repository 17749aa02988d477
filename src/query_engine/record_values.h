// Reading a field of a library record: field-name resolution (aliases,
// "_tokens" suffixes, date parts such as createdAt_year), the value used
// for indexing (`field_values_of`), the value by key used by filters, sorts
// and facets (`property_value`), and the id and date readings of a value.
//
// A record is the record's JSON data or the projected fields the query
// index keeps for it; any value is accepted and a non-object simply has no
// members. Nothing here fails: a value that cannot be found is absent.
// Pure functions over their inputs and the compiled-in content-type
// documents; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query_engine/field_names.h"
#include "query_engine/value.h"

namespace tavrenlok::query_engine {

// The record members whose text makes up its "global" and "content" field,
// in the order they are joined.
inline constexpr std::array<std::string_view, 5> kRecordTextFields = {"title", "description",
                                                                      "note", "url", "text"};

// The string values of those members joined by single spaces (absent and
// non-string members skipped); empty when there is none.
std::string joined_record_text(ValueRef record);

// "desc" -> "description", "modified" -> "updatedAt", "creationDate" ->
// "createdAt" (whole names only); otherwise every trailing "_tokens" is
// removed. The result views `name` or a constant.
std::string_view canonical_field_name(std::string_view name);

// The field whose values serve a requested name: the canonical name, with
// "hasDueDate" -> "dueDate", "withNotes" -> "note", and a date part
// ("_day", "_year", "_month", "_decade") removed.
std::string_view base_field_name(std::string_view name);

// The date part of a name ("year" for "createdAt_year"), or empty.
std::string_view date_part_of(std::string_view name);

// The value of a field for indexing and lazy materialization: a new value
// (aliases, derived fields such as "global", "hasReminder", "imageColor",
// AI and file properties and typed custom properties resolved).
std::optional<Value> field_values_of(ValueRef record, std::string_view field);

// A key resolved once for `property_value`, for loops over many documents.
class PropertyKey {
 public:
  explicit PropertyKey(std::string_view key);
  enum class Rule : uint8_t { WholeRecord, Member, DueDate, AiProperty };
  Rule rule() const { return rule_; }
  std::string_view name() const { return name_; }  // resolved canonical key

 private:
  friend std::optional<ValueRef> property_value(ValueRef record, const PropertyKey& key);
  Rule rule_;
  std::string name_;
  std::optional<FieldId> id_;
  std::optional<FieldId> ai_name_id_;  // the AI property name after "ai_"
};

// The value by key: a view into `record` (or `record` itself for "global"
// and "content"); none when absent.
std::optional<ValueRef> property_value(ValueRef record, const PropertyKey& key);
std::optional<ValueRef> property_value(ValueRef record, std::string_view key);

// Whether a field holds dates: ends with "At", contains "date" in any ASCII
// case, or is "time", "dueDate" or "reminder_time".
bool is_date_field(std::string_view key);

// The text of a value that names a record: a string as is, a number or a
// boolean as its JSON text, an object through its "_id" or else "id"
// member (repeatedly); none for null, arrays and objects without either.
std::optional<std::string> id_text_of(ValueRef value);

// Milliseconds since 1970-01-01T00:00:00Z: an integer (or a string holding
// one) counts seconds when its magnitude is below 10^10 and milliseconds
// otherwise; a string may also be an RFC 3339 date-time or a calendar date.
std::optional<int64_t> date_millis_of(ValueRef value);
// The string branch of date_millis_of (the text is trimmed first).
std::optional<int64_t> date_millis_of_text(std::string_view text);

// The content type of a record: its "type" member when a string, else "".
std::string_view content_type_of(ValueRef record);

}  // namespace tavrenlok::query_engine
