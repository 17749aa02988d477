// The record rules every change follows, without touching the database:
// object names as they are stored, record ids, records made ready for a
// create, patches (deep merge and array operations) and the JSON equality
// that array operations compare with. Pure functions apart from the random
// ids of new records; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::mutations {

using json::Json;

// The stored object name for an operation's `object` ("highlights" is
// stored as "bookmarks", "settings" as "user_settings"); exact match, else
// "Unsupported mutation object: {object}".
Result<std::string> normalize_mutation_object(std::string_view object);

// The record's `_id` (or, only when `_id` is absent, its `id`) trimmed of
// Unicode white space; none when it is not text or trims to nothing.
std::optional<std::string> extract_record_id(const Json& record);

// Gives a record to be created its `_id` (a new random id when it has no
// text one), drops `id`, and fills the highlight members when the
// requested object is "highlights".
Result<Json> normalize_record(std::string_view requested_object, Json record);

// The existing data with `patch` applied (array operation first, then a
// deep merge); the existing data is not changed.
Result<Json> apply_patch(const Json& existing, const Json& patch);

// Merges `patch` into `target`: objects member by member at every depth, a
// null member sets null (it never removes), anything else replaces.
void merge_json(Json& target, const Json& patch);

// Keeps the elements of the array `list` that equal no element of `values`.
void remove_listed_values(Json& list, const Json& values);

// Same kind and contents; integers compare by value whatever their sign
// type, but an integer never equals a floating-point number (1 != 1.0).
bool json_equal(const Json& a, const Json& b);

}  // namespace tavrenlok::mutations
