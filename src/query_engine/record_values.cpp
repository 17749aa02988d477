// Record field values: see record_values.h.
#include "query_engine/record_values.h"

#include "query_engine/content_types.h"
#include "query_engine/dates.h"
#include "query_engine/unicode.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

namespace {

// True when `suffix` is the tail of `s`; an empty suffix always matches.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lookup by text key; a record that is not an object has no members, so this yields none.
std::optional<ValueRef> member(ValueRef record, std::string_view key) { return record.find(key); }

// The AI object: "aiProperties" when present, else "aiMeta".
std::optional<ValueRef> ai_object(ValueRef record) {
  // "aiProperties" wins whenever it is present, even when it is not an object; callers then reject
  // it with is_object, so "aiMeta" is never consulted in that case.
  if (auto p = record.find(TAV_FIELD_ID("aiProperties"))) return p;
  return record.find(TAV_FIELD_ID("aiMeta"));
}

// Each text that for_each_value_text yields is camel-cased and appended as one string. `count` is
// the caller's running total, used to treat an array that ends up empty as absent. For example,
// "Calm Evening, Cozy" ends up as ["calmEvening","cozy"].
void append_camel_texts(ValueRef v, ValueBuilder& b, size_t& count) {
  for_each_value_text(v, [&](std::string_view text) {
    b.string(to_camel_case(text));
    ++count;
  });
}

}  // namespace

// The aliases match whole names only and are checked before the suffix is stripped. So
// "desc_tokens" becomes "desc", not "description", because there is no second pass.
std::string_view canonical_field_name(std::string_view name) {
  if (name == "desc") return "description";
  if (name == "modified") return "updatedAt";
  if (name == "creationDate") return "createdAt";
  while (ends_with(name, "_tokens")) name.remove_suffix(7);
  return name;
}

std::string_view date_part_of(std::string_view name) {
  // Only the text after the last underscore is examined, so "foo_week" has no part and "_day"
  // yields "day".
  size_t us = name.rfind('_');
  if (us == std::string_view::npos) return {};
  std::string_view part = name.substr(us + 1);
  if (part == "day" || part == "year" || part == "month" || part == "decade") return part;
  return {};
}

// Order matters: canonical name first, then the two aliases, then one date part.
// "createdAt_year_tokens" goes to "createdAt_year" and then "createdAt". The aliases are checked
// before the date part is removed, so "hasDueDate_year" ends as "hasDueDate".
std::string_view base_field_name(std::string_view name) {
  std::string_view n = canonical_field_name(name);
  if (n == "hasDueDate") return "dueDate";
  if (n == "withNotes") return "note";
  std::string_view part = date_part_of(n);
  // Removes the part and the underscore before it.
  if (!part.empty()) return n.substr(0, n.size() - part.size() - 1);
  return n;
}

// The empty result for a missing or non-string type is what the key-set lookups below receive.
std::string_view content_type_of(ValueRef record) {
  auto t = record.find(TAV_FIELD_ID("type"));
  if (t && t->is_string()) return t->as_string();
  return {};
}

std::string joined_record_text(ValueRef record) {
  std::string joined;
  // `first` keeps the separator only between members that were appended. Empty strings still count
  // as appended, so {"note":"","text":"x"} joins to " x".
  bool first = true;
  for (std::string_view k : kRecordTextFields) {
    auto v = member(record, k);
    if (!v || !v->is_string()) continue;
    if (!first) joined.push_back(' ');
    joined.append(v->as_string());
    first = false;
  }
  return joined;
}

// Branches are tried in order on the base name. A name taken by an earlier branch never reaches
// the general member lookup at the end.
std::optional<Value> field_values_of(ValueRef record, std::string_view field) {
  std::string_view f = base_field_name(field);
  std::string_view type = content_type_of(record);

  if (f == "global" || f == "content") {
    std::string joined = joined_record_text(record);
    // A record with no text gets no value, rather than an empty string.
    if (joined.empty()) return std::nullopt;
    return Value::string(joined);
  }

  if (f == "aiTags") {
    const KeySet* keys = ai_keys_of(type);
    // A type without an AI key set has no AI tags.
    if (!keys) return std::nullopt;
    auto ai = ai_object(record);
    if (!ai || !ai->is_object()) return std::nullopt;
    ValueBuilder b;
    b.begin_array();
    size_t count = 0;
    // Output order follows the key set's order, not the record's member order.
    for (const std::string& k : keys->ordered) {
      if (auto v = ai->find(k)) append_camel_texts(*v, b, count);
    }
    b.end_array();
    // An array with no texts counts as absent.
    if (count == 0) return std::nullopt;
    return b.finish();
  }

  if (f == "dueDate") {
    // A top-level member ends the search whatever its kind, even null; the task's date is read
    // only when the member is missing.
    if (auto v = member(record, "dueDate")) return Value::copy_of(*v);
    auto task = member(record, "task");
    if (task && task->is_object()) {
      if (auto v = task->find("dueDate")) return Value::copy_of(*v);
    }
    return std::nullopt;
  }

  if (f == "imageColor") {
    // Only presence is recorded: a readable colour gives true and anything else gives none, never
    // false.
    if (dominant_color_of(record)) return Value::boolean(true);
    return std::nullopt;
  }

  if (f == "hasReminder") {
    // Null members do not count, but any other value does, including 0 or an empty string. This
    // branch always returns a boolean.
    for (std::string_view k : {"reminder_time", "reminderTime", "dueDate"}) {
      auto v = member(record, k);
      if (v && !v->is_null()) return Value::boolean(true);
    }
    auto task = member(record, "task");
    if (task && task->is_object()) {
      auto v = task->find("dueDate");
      if (v && !v->is_null()) return Value::boolean(true);
    }
    return Value::boolean(false);
  }

  if (f.size() >= 3 && f.substr(0, 3) == "ai_") {
    std::string_view k = f.substr(3);
    const KeySet* keys = ai_keys_of(type);
    // The key after "ai_" must belong to the record type's AI key set; top-level "ai_*" members
    // are never read.
    if (!keys || !keys->contains(k)) return std::nullopt;
    auto ai = ai_object(record);
    if (!ai || !ai->is_object()) return std::nullopt;
    auto v = ai->find(k);
    if (!v) return std::nullopt;
    ValueBuilder b;
    b.begin_array();
    size_t count = 0;
    append_camel_texts(*v, b, count);
    b.end_array();
    if (count == 0) return std::nullopt;
    return b.finish();
  }

  if (f.size() >= 4 && f.substr(0, 4) == "file") {
    auto object_type = member(record, "objectType");
    if (!object_type || !object_type->is_string() || object_type->as_string() != "file")
      return std::nullopt;
    std::string_view r = f;
    while (r.size() >= 4 && r.substr(0, 4) == "file") r.remove_prefix(4);
    if (r.empty()) return std::nullopt;
    std::string rl;
    size_t pos = 0;
    // Lowercases only the first code point of the remainder ("Size" becomes "size"); the rest is
    // copied unchanged.
    unicode::append_lower(unicode::next_code_point(r, pos), rl);
    rl.append(r.substr(pos));
    // The full requested name is tried at top level first; `rl` is used only inside "file" and
    // then "file.metadata".
    if (auto v = member(record, f)) return Value::copy_of(*v);
    auto file = member(record, "file");
    if (file && file->is_object()) {
      if (auto v = file->find(rl)) return Value::copy_of(*v);
      auto meta = file->find("metadata");
      if (meta && meta->is_object()) {
        if (auto v = meta->find(rl)) return Value::copy_of(*v);
      }
    }
    return std::nullopt;
  }

  // A top-level member wins even when null. After that, typed containers are searched only for
  // properties that the record's content type declares, with "customProperties" before
  // "properties".
  if (auto v = member(record, f)) return Value::copy_of(*v);
  const KeySet* props = content_type_properties(type);
  if (props && props->contains(f)) {
    for (std::string_view container : {"customProperties", "properties"}) {
      auto c = member(record, container);
      if (c && c->is_object()) {
        if (auto v = c->find(f)) return Value::copy_of(*v);
      }
    }
  }
  return std::nullopt;
}

PropertyKey::PropertyKey(std::string_view key) {
  // Date parts are removed repeatedly and the result is canonicalized again after each removal.
  // For example, "desc_year" becomes "desc" and then "description". "global" or "content" found at
  // any step selects the whole record. Unlike base_field_name, "hasDueDate" and "withNotes" are
  // not mapped.
  std::string_view k = canonical_field_name(key);
  while (true) {
    if (k == "global" || k == "content") {
      rule_ = Rule::WholeRecord;
      name_ = std::string(k);
      return;
    }
    std::string_view part = date_part_of(k);
    if (part.empty()) break;
    k = canonical_field_name(k.substr(0, k.size() - part.size() - 1));
  }
  name_ = std::string(k);
  // `id_` stays empty when the name is not a known field. Only WholeRecord keys then find
  // anything.
  id_ = FieldNames::find(name_);
  if (k == "dueDate") {
    rule_ = Rule::DueDate;
  } else if (k.size() > 3 && k.substr(0, 3) == "ai_" && is_ai_property_name(k.substr(3))) {
    rule_ = Rule::AiProperty;
    ai_name_id_ = FieldNames::find(k.substr(3));
  } else {
    rule_ = Rule::Member;
  }
}

std::optional<ValueRef> property_value(ValueRef record, const PropertyKey& key) {
  // The record is returned whatever its kind, arrays included.
  if (key.rule_ == PropertyKey::Rule::WholeRecord) return record;
  if (!record.is_object()) return std::nullopt;
  if (key.id_) {
    // Every rule tries the top-level member first; a null member is still a value and ends the
    // search.
    if (auto v = record.find(*key.id_)) return v;
  }
  switch (key.rule_) {
    case PropertyKey::Rule::DueDate: {
      auto task = member(record, "task");
      // A due date falls back to the task only, never to the custom-property containers.
      if (task && task->is_object() && key.id_) return task->find(*key.id_);
      return std::nullopt;
    }
    case PropertyKey::Rule::AiProperty: {
      if (!key.ai_name_id_) return std::nullopt;
      // Non-object containers are skipped, so "aiMeta" is still read when "aiProperties" is a
      // string.
      for (std::string_view c : {"aiProperties", "aiMeta"}) {
        auto o = member(record, c);
        if (o && o->is_object()) {
          if (auto v = o->find(*key.ai_name_id_)) return v;
        }
      }
      return std::nullopt;
    }
    default: {
      if (!key.id_) return std::nullopt;
      // The first container holding the key wins, so "customProperties" shadows "properties",
      // which shadows the AI objects.
      for (std::string_view c : {"customProperties", "properties", "aiProperties", "aiMeta"}) {
        auto o = member(record, c);
        if (o && o->is_object()) {
          if (auto v = o->find(*key.id_)) return v;
        }
      }
      return std::nullopt;
    }
  }
}

// Resolves the key on every call; build a PropertyKey once for loops.
std::optional<ValueRef> property_value(ValueRef record, std::string_view key) {
  return property_value(record, PropertyKey(key));
}

bool is_date_field(std::string_view key) {
  // The "At" suffix test is case-sensitive, while the "date" scan below ignores ASCII case.
  if (ends_with(key, "At")) return true;
  if (key == "time" || key == "dueDate" || key == "reminder_time") return true;
  for (size_t i = 0; i + 4 <= key.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < 4 && match; ++j) {
      char c = key[i + j];
      // Adding 32 maps an ASCII capital to its lowercase letter; other bytes are unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      match = c == "date"[j];
    }
    if (match) return true;
  }
  return false;
}

std::optional<std::string> id_text_of(ValueRef value) {
  while (value.is_object()) {
    // "_id" takes precedence even when it is null. The loop then stops at the null, and id_text_of
    // returns none without trying "id".
    auto next = value.find(TAV_FIELD_ID("_id"));
    if (!next) next = value.find(TAV_FIELD_ID("id"));
    if (!next) return std::nullopt;
    value = *next;
  }
  switch (value.kind()) {
    case Kind::Bool:
      return std::string(value.as_bool() ? "true" : "false");
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double:
      return number_text(value);
    case Kind::String:
      return std::string(value.as_string());
    default:
      return std::nullopt;
  }
}

namespace {
std::optional<int64_t> scale_seconds(int64_t n) {
  // A magnitude below 10^10 is read as seconds, so 1700000000 becomes 1700000000000. The product
  // stays far below the int64 range.
  if (n > -10'000'000'000 && n < 10'000'000'000) return n * 1000;
  return n;
}
}  // namespace

std::optional<int64_t> date_millis_of_text(std::string_view text) {
  std::string_view t = unicode::trim(text);
  // Integer text is tried first, so "2024" reads as 2024 seconds (2024000 ms) and not as a year.
  if (auto n = dates::parse_i64(t)) return scale_seconds(*n);
  if (auto ms = dates::rfc3339_millis(t)) return ms;
  return dates::calendar_date_millis(t);
}

std::optional<int64_t> date_millis_of(ValueRef value) {
  switch (value.kind()) {
    // Only signed-integer values are scaled. Unsigned values and doubles yield none, even "3.0".
    case Kind::Int:
      return scale_seconds(value.as_int());
    case Kind::String:
      return date_millis_of_text(value.as_string());
    default:
      return std::nullopt;
  }
}

}  // namespace tavrenlok::query_engine
