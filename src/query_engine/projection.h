// The eager projection: the part of a record's data that the query index
// keeps in memory for bookmarks (highlights included), log_book,
// annotations and backlinks, with the defaults and derived members those
// objects get. Every other object keeps its whole data. Pure functions;
// thread-safe.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "query_engine/value.h"

namespace tavrenlok::query_engine {

// The members copied for `object` (empty for objects kept whole).
std::span<const std::string_view> eager_fields(std::string_view object);
// Their FieldIds, in the same order.
std::span<const FieldId> eager_field_ids(std::string_view object);
bool is_projected_object(std::string_view object);

// What every bootstrap starts with: the materialized (object, field)
// pairs, and the (object, field) sort orders, each in their order.
using FieldPair = std::pair<std::string_view, std::string_view>;
std::span<const FieldPair> bootstrap_materialized_fields();
std::span<const FieldPair> bootstrap_sort_orders();

// The projection of a record's data: an object for the four projected
// objects (empty, plus defaults, when the data is not an object), the data
// itself for every other object.
Value project_eager_fields(std::string_view object, ValueRef data);

}  // namespace tavrenlok::query_engine
