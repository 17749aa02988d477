// Record rules: see record_rules.h.
#include "mutations/record_rules.h"

#include <array>
#include <cstdint>
#include <utility>

#include "common/text.h"
#include "mutations/history_stacks.h"

namespace tavrenlok::mutations {

namespace {

struct ObjectName {
  std::string_view given;
  std::string_view stored;
};

// Two given names fold onto another stored name: "highlights" onto "bookmarks" and "settings" onto
// "user_settings". The scan is in order and the match is exact, so "Bookmarks" or " tags" fail.
// The 10 must equal the entry count, because an 11th initializer would not compile.
constexpr std::array<ObjectName, 10> kObjectNames{{
    {"bookmarks", "bookmarks"},
    {"highlights", "bookmarks"},
    {"collections", "collections"},
    {"tags", "tags"},
    {"annotations", "annotations"},
    {"log_book", "log_book"},
    {"backlinks", "backlinks"},
    {"activity_log", "activity_log"},
    {"user_settings", "user_settings"},
    {"settings", "user_settings"},
}};

// Compares two JSON integers by value whatever their storage. When both are unsigned or both are
// signed they compare directly. In the mixed case a negative signed value never matches, so -1
// does not equal 18446744073709551615, although a plain cast of -1 to uint64_t would make them
// equal.
bool integers_equal(const Json& a, const Json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned())
    return a.get<uint64_t>() == b.get<uint64_t>();
  if (!a.is_number_unsigned() && !b.is_number_unsigned())
    return a.get<int64_t>() == b.get<int64_t>();
  // s is the signed side and u the unsigned side, whichever argument each one came from.
  const Json& s = a.is_number_unsigned() ? b : a;
  const Json& u = a.is_number_unsigned() ? a : b;
  const int64_t sv = s.get<int64_t>();
  return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
}

}  // namespace

// Returns the stored name as an owned string. The empty name matches no entry, so it fails with
// the prefix followed by nothing.
Result<std::string> normalize_mutation_object(std::string_view object) {
  for (const ObjectName& n : kObjectNames) {
    if (n.given == object) return std::string(n.stored);
  }
  return fail("Unsupported mutation object: " + std::string(object));
}

// `_id` takes priority even when it is not text. `{"_id":5,"id":"b"}` gives none, because `id` is
// read only when `_id` is absent.
std::optional<std::string> extract_record_id(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("_id");
  if (it == record.end()) it = record.find("id");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  // Trimming turns "  b1 \t" into "b1", and an id made only of white space becomes empty and gives
  // none.
  std::string_view trimmed = text::trim_unicode_whitespace(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Takes the record by value and returns the changed copy; the caller's value is untouched.
Result<Json> normalize_record(std::string_view requested_object, Json record) {
  if (!record.is_object()) return fail("Mutation data must be an object");
  std::optional<std::string> id;
  // Uses the same `_id`-first rule as extract_record_id but does not trim. A non-text `_id` leaves
  // id empty without falling back to `id`, so such a record gets a fresh id.
  if (auto it = record.find("_id"); it != record.end()) {
    if (it->is_string()) id = it->get<std::string>();
  } else if (auto alt = record.find("id"); alt != record.end() && alt->is_string()) {
    id = alt->get<std::string>();
  }
  if (!id) {
    // Any failure of new_uuid_text is passed on as this function's error.
    TAV_TRY_ASSIGN(id, new_uuid_text());
  }
  // Overwrites `_id` even when it held a non-text value. Erasing `id` afterwards leaves `_id` as
  // the only id member.
  record["_id"] = std::move(*id);
  record.erase("id");
  // Tests the requested name, not the stored one. A caller that passes the result of
  // normalize_mutation_object ("bookmarks") gets no highlight members.
  if (requested_object == "highlights") {
    std::string highlight_text;
    // The text is copied only when it is a string; otherwise title and description become "".
    if (auto t = record.find("text"); t != record.end() && t->is_string()) highlight_text = *t;
    // objectType is always overwritten. The other three are set only when absent, and contains()
    // counts a null member as present.
    record["objectType"] = "highlight";
    if (!record.contains("type")) record["type"] = "highlight";
    if (!record.contains("title")) record["title"] = highlight_text;
    if (!record.contains("description")) record["description"] = highlight_text;
  }
  return record;
}

// Recurses only while both sides are objects; arrays and scalars are replaced whole. Target
// {"a":{"x":1},"b":[1,2]} with patch {"a":{"x":null},"b":[3]} gives {"a":{"x":null},"b":[3]}.
void merge_json(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      target[key] = nullptr;
    } else if (auto it = target.find(key); it != target.end()) {
      merge_json(*it, value);
    } else {
      target[key] = value;
    }
  }
}

// Builds a fresh array of the survivors, moving elements out of `list` before replacing it. Every
// occurrence of a listed value goes: ["a","b","a"] minus ["a"] is ["b"]. A non-array `values`
// removes nothing.
void remove_listed_values(Json& list, const Json& values) {
  if (!list.is_array()) return;
  Json kept = Json::array();
  for (Json& element : list) {
    bool listed = false;
    if (values.is_array()) {
      for (const Json& v : values) {
        if (json_equal(element, v)) {
          listed = true;
          break;
        }
      }
    }
    if (!listed) kept.push_back(std::move(element));
  }
  list = std::move(kept);
}

// The float test comes first, so an integer and a float are never equal (1 vs 1.0). Integers then
// compare by value through integers_equal.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  if (a.is_number_integer() || b.is_number_integer()) {
    return a.is_number_integer() && b.is_number_integer() && integers_equal(a, b);
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // Equal sizes plus every key of `a` being found in `b` mean equal key sets, because object
      // keys are unique.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      // Binary values never occur in parsed JSON; compare them exactly.
      return a == b;
  }
}

Result<Json> apply_patch(const Json& existing, const Json& patch) {
  if (!patch.is_object()) return fail("Mutation patch must be an object");
  // All work happens on a copy of the patch, and the existing data is copied into `out` before the
  // merge, so the caller's `existing` never changes.
  Json work = patch;
  // The id members are removed from the patch so that a patch cannot change a record's id:
  // {"_id":"other"} leaves "_id":"b".
  work.erase("_id");
  work.erase("id");
  if (auto op_it = work.find("arrayOperation"); op_it != work.end()) {
    // The operation is moved out of the patch and erased, so it is never merged as a data member.
    Json op = std::move(*op_it);
    work.erase("arrayOperation");
    // find is used only on an object. A non-object operation or a field that is not text gives the
    // field error.
    auto field_it = op.is_object() ? op.find("field") : op.end();
    if (!op.is_object() || field_it == op.end() || !field_it->is_string())
      return fail("arrayOperation.field is required");
    const std::string field = *field_it;
    auto action_it = op.find("action");
    if (action_it == op.end() || !action_it->is_string())
      return fail("arrayOperation.action is required");
    const std::string action = *action_it;
    const Json* values = nullptr;
    // `values` is kept only when it is an array. Otherwise add and remove fail, while removeAll
    // never reads it.
    if (auto v = op.find("values"); v != op.end() && v->is_array()) values = &*v;

    // The starting list is the existing member only when that member is an array; otherwise the
    // list is empty, so "add" on a missing field creates it.
    Json list = Json::array();
    if (existing.is_object()) {
      if (auto cur = existing.find(field); cur != existing.end() && cur->is_array()) list = *cur;
    }
    if (action == "removeAll") {
      list = Json::array();
    } else if (action == "remove") {
      if (!values) return fail("arrayOperation.values is required");
      remove_listed_values(list, *values);
    } else if (action == "add") {
      if (!values) return fail("arrayOperation.values is required");
      for (const Json& v : *values) {
        bool present = false;
        for (const Json& e : list) {
          if (json_equal(e, v)) {
            present = true;
            break;
          }
        }
        if (!present) list.push_back(v);
      }
    } else {
      // An unknown action fails before anything is written to `work`.
      return fail("Unsupported array operation: " + action);
    }
    // The computed list overwrites any plain patch member with the same name. Because merge
    // replaces arrays whole, it then replaces the existing field.
    work[field] = std::move(list);
  }
  Json out = existing;
  merge_json(out, work);
  return out;
}

}  // namespace tavrenlok::mutations
