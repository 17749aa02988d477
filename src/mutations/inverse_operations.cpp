// Inverse operations: see inverse_operations.h.
#include "mutations/inverse_operations.h"

#include <optional>
#include <utility>

#include "mutations/operations.h"
#include "mutations/record_rules.h"
#include "mutations/store_access.h"

namespace tavrenlok::mutations {

namespace {

// A shared static null is returned for non-objects and absent members. Callers can test the
// member's type without first checking that it exists, and the returned reference stays valid.
const Json& member_or_null(const Json& op, const char* name) {
  static const Json kNull = nullptr;
  if (!op.is_object()) return kNull;
  auto it = op.find(name);
  return it == op.end() ? kNull : *it;
}

// The object member is the name as the caller passed it. invert_operations passes the requested
// name, not the normalized one.
Json patch_each(const Json& object, Json items) {
  Json op = Json::object();
  op["items"] = std::move(items);
  op["kind"] = "patchEach";
  op["object"] = object;
  return op;
}

}  // namespace

// Guards are skipped only when the element is an object. Any other kind, or a non-object element
// such as 5, makes the list not undoable. A list of guards alone leaves `any` false, so
// [lifecycleGuard, patch] is true but [mergeGuard] is false.
bool is_undoable(const Json& operations, bool skip_history) {
  if (skip_history || !operations.is_array()) return false;
  bool any = false;
  for (const Json& op : operations) {
    const std::string kind = kind_of(op);
    if (op.is_object() && is_guard(kind)) continue;
    if (kind != "patch" && kind != "patchEach" && kind != "setting") return false;
    any = true;
  }
  return any;
}

namespace {

// The members of `patch` a merge changes, restored from `current`. Nested
// members are plain members: only
// the top level of a patch gives `id`, `_id` and `arrayOperation` a
// meaning, so only there are they left out.
Json invert_members(const Json& patch, const Json& current, bool top_level) {
  // Recursion happens only where both the patch member and the current member are objects, which
  // is where a merge goes member by member. Otherwise the current value is restored whole, and an
  // absent one becomes null. For example, {"m":{"a":1}} over {"m":{"a":0,"b":2}} gives
  // {"m":{"a":0}}.
  Json out = Json::object();
  for (const auto& [name, value] : patch.items()) {
    if (top_level && (name == "id" || name == "_id" || name == "arrayOperation")) continue;
    auto cur = current.is_object() ? current.find(name) : current.end();
    if (current.is_object() && cur != current.end()) {
      out[name] = (value.is_object() && cur->is_object()) ? invert_members(value, *cur, false) : *cur;
    } else {
      out[name] = nullptr;
    }
  }
  return out;
}

}  // namespace

Json invert_patch(const Json& patch, const Json& current) {
  if (!patch.is_object()) return Json::object();
  Json out = invert_members(patch, current, true);
  // The array operation's field is restored whole, whatever the patch's
  // plain member of the same name says (the operation replaces it).
  if (auto op = patch.find("arrayOperation"); op != patch.end() && op->is_object()) {
    if (auto field = op->find("field"); field != op->end() && field->is_string()) {
      const std::string& name = field->get_ref<const std::string&>();
      // The array is restored from current, or becomes [] when current lacks the field. This
      // overwrites any plain member of the same name set above; for example, "tags":["q"] with an
      // add on tags over {"tags":["z"]} gives "tags":["z"].
      Json restored = Json::array();
      if (current.is_object()) {
        if (auto cur = current.find(name); cur != current.end()) restored = *cur;
      }
      out[name] = std::move(restored);
    }
  }
  return out;
}

Json invert_value(const Json& previous, const Json& forward) {
  // A non-object forward value replaces the setting outright, so the previous value, null
  // included, restores it.
  if (!forward.is_object()) return previous;
  // An object value replaced a value that was not one (the merge happens
  // only between two objects): the previous value itself restores it. A
  // setting that had no value gets its new members back as null.
  if (!previous.is_object() && !previous.is_null()) return previous;
  // Here previous is null or an object. For example, previous {"x":0,"y":1} with forward {"x":1}
  // gives {"x":0}, and a null previous gives {"x":null}.
  Json out = Json::object();
  for (const auto& [name, value] : forward.items()) {
    auto prior = previous.is_object() ? previous.find(name) : previous.end();
    if (previous.is_object() && prior != previous.end()) {
      out[name] = (value.is_object() && prior->is_object()) ? invert_value(*prior, value) : *prior;
    } else {
      out[name] = nullptr;
    }
  }
  return out;
}

Result<Json> invert_operations(sqlite::Database& conn, const Json& operations,
                               const BeforeImages* current) {
  if (!operations.is_array()) return fail("Operations must be an array");
  auto read_row = [&](const std::string& object,
                      const std::string& id) -> Result<std::optional<Json>> {
    // An entry in `current` is returned as stored, even one saying the record was absent, and the
    // table is not read for that key.
    if (current) {
      if (auto it = current->find(EntityKey{object, id}); it != current->end()) return it->second;
    }
    return load_record_data(conn, RecordTable::Live, object, id);
  };
  // Collected forward, reversed once at the end.
  std::vector<Json> inverses;
  for (const Json& op : operations) {
    const std::string kind = kind_of(op);
    // The previous value is the stored row's "value" member, or null when there is no row or no
    // such member.
    if (kind == "setting") {
      TAV_TRY_ASSIGN(std::string key, setting_key_of(op));
      TAV_TRY_ASSIGN(std::optional<Json> row, read_row("user_settings", key));
      Json previous = nullptr;
      if (row && row->is_object()) {
        if (auto it = row->find("value"); it != row->end()) previous = *it;
      }
      Json inverse = Json::object();
      inverse["key"] = key;
      inverse["kind"] = "setting";
      inverse["value"] = invert_value(previous, member_or_null(op, "value"));
      inverses.push_back(std::move(inverse));
      continue;
    }
    // Guards and permanentDelete produce no inverse. Any other kind still needs a supported
    // object: "x" without one fails, while an unknown kind with a valid object adds nothing.
    if (is_guard(kind) || kind == "permanentDelete") continue;

    const Json& requested = member_or_null(op, "object");
    if (!requested.is_string()) return fail("Object is required for " + kind);
    TAV_TRY_ASSIGN(std::string object,
                   normalize_mutation_object(requested.get_ref<const std::string&>()));
    if (kind == "patchEach") {
      Json items = Json::array();
      const Json& forward_items = member_or_null(op, "items");
      if (forward_items.is_array()) {
        for (const Json& item : forward_items) {
          const Json& id = member_or_null(item, "id");
          if (!id.is_string()) return fail("patchEach item id is required");
          TAV_TRY_ASSIGN(std::optional<Json> row, read_row(object, id.get_ref<const std::string&>()));
          // Records absent when read are skipped, but the patchEach is still pushed, possibly with
          // no items.
          if (!row) continue;
          Json restore = Json::object();
          restore["id"] = id;
          restore["patch"] = invert_patch(member_or_null(item, "patch"), *row);
          items.push_back(std::move(restore));
        }
      }
      inverses.push_back(patch_each(requested, std::move(items)));
    } else if (kind == "patch") {
      Json items = Json::array();
      const Json& ids = member_or_null(op, "ids");
      const Json& patch = member_or_null(op, "patch");
      if (ids.is_array()) {
        for (const Json& id : ids) {
          // Non-string ids in a patch are skipped, whereas a patchEach item without a string id
          // fails the whole call.
          if (!id.is_string()) continue;
          TAV_TRY_ASSIGN(std::optional<Json> row, read_row(object, id.get_ref<const std::string&>()));
          if (!row) continue;
          Json restore = Json::object();
          restore["id"] = id;
          restore["patch"] = invert_patch(patch, *row);
          items.push_back(std::move(restore));
        }
      }
      inverses.push_back(patch_each(requested, std::move(items)));
    }
  }
  // Reversal undoes the last forward operation first. For example, setting, patch X, patch Y
  // inverts to the inverse of Y, then of X, then the setting.
  Json out = Json::array();
  for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) out.push_back(std::move(*it));
  return out;
}

std::string operations_to_text(const Json& operations) { return json::write_value(operations); }

}  // namespace tavrenlok::mutations
