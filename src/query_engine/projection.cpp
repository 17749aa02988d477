// The eager projection: see projection.h.
#include "query_engine/projection.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tavrenlok::query_engine {

namespace {

// The order written here is the order eager_fields returns; project_eager_fields walks a
// byte-sorted copy built by sorted_fields instead.
constexpr std::array<std::string_view, 20> kBookmarkFields = {
    "parent",     "tags",       "pinnedCollections", "domain",         "type",
    "objectType", "bookmarkId", "color",             "rating",         "status",
    "readStatus", "isArchived", "isDeleted",         "isFavorite",     "createdAt",
    "updatedAt",  "highlightCount", "backlinkCount", "withHighlights", "withBacklinks"};
constexpr std::array<std::string_view, 13> kLogBookFields = {
    "bookmarkId", "logDate", "time",      "date",      "dueDate",    "logDueDate", "status",
    "type",       "medium",  "createdAt", "updatedAt", "isArchived", "isDeleted"};
constexpr std::array<std::string_view, 5> kAnnotationFields = {"bookmarkId", "highlightId",
                                                               "targetId", "createdAt", "updatedAt"};
constexpr std::array<std::string_view, 6> kBacklinkFields = {
    "sourceId", "targetId", "sourceType", "targetType", "createdAt", "updatedAt"};

// Whole stands for any object not listed in shape_of, whose data is kept as it is.
enum class Shape { Bookmarks, LogBook, Annotations, Backlinks, Whole };

// Matches exact names only, so any other spelling or case falls to Whole.
Shape shape_of(std::string_view object) {
  if (object == "bookmarks") return Shape::Bookmarks;
  if (object == "log_book") return Shape::LogBook;
  if (object == "annotations") return Shape::Annotations;
  if (object == "backlinks") return Shape::Backlinks;
  return Shape::Whole;
}

// A projected object's member names in ascending byte order, interned, so
// the projection is written already sorted.
struct SortedFields {
  std::vector<std::string_view> names;
  std::vector<FieldId> ids;
};

// Interning follows the sorted order, so ids[i] is always the FieldId of names[i].
SortedFields sorted(std::span<const std::string_view> fields) {
  SortedFields s;
  s.names.assign(fields.begin(), fields.end());
  std::sort(s.names.begin(), s.names.end());
  for (std::string_view n : s.names) s.ids.push_back(FieldNames::intern(n));
  return s;
}

// Each table is sorted and interned once, on the first call. The default branch serves Backlinks;
// Whole never gets here because project_eager_fields returns before calling.
const SortedFields& sorted_fields(Shape shape) {
  static const SortedFields bookmarks = sorted(kBookmarkFields);
  static const SortedFields log_book = sorted(kLogBookFields);
  static const SortedFields annotations = sorted(kAnnotationFields);
  static const SortedFields backlinks = sorted(kBacklinkFields);
  switch (shape) {
    case Shape::Bookmarks:
      return bookmarks;
    case Shape::LogBook:
      return log_book;
    case Shape::Annotations:
      return annotations;
    default:
      return backlinks;
  }
}

}  // namespace

std::span<const std::string_view> eager_fields(std::string_view object) {
  switch (shape_of(object)) {
    case Shape::Bookmarks:
      return kBookmarkFields;
    case Shape::LogBook:
      return kLogBookFields;
    case Shape::Annotations:
      return kAnnotationFields;
    case Shape::Backlinks:
      return kBacklinkFields;
    default:
      return {};
  }
}

// The vectors are interned once, on the first call, in declaration order, so entry i matches entry
// i of eager_fields for the same object.
std::span<const FieldId> eager_field_ids(std::string_view object) {
  auto intern_all = [](std::span<const std::string_view> names) {
    std::vector<FieldId> ids;
    for (std::string_view n : names) ids.push_back(FieldNames::intern(n));
    return ids;
  };
  static const std::vector<FieldId> bookmarks = intern_all(kBookmarkFields);
  static const std::vector<FieldId> log_book = intern_all(kLogBookFields);
  static const std::vector<FieldId> annotations = intern_all(kAnnotationFields);
  static const std::vector<FieldId> backlinks = intern_all(kBacklinkFields);
  switch (shape_of(object)) {
    case Shape::Bookmarks:
      return bookmarks;
    case Shape::LogBook:
      return log_book;
    case Shape::Annotations:
      return annotations;
    case Shape::Backlinks:
      return backlinks;
    default:
      return {};
  }
}

// Built once, on the first call; the order of the pairs is the order these loops append them. A
// field of "*" stands for every field of tags, collections and activity_log, as is_materialized
// reads it.
std::span<const FieldPair> bootstrap_materialized_fields() {
  static const std::vector<FieldPair> pairs = [] {
    std::vector<FieldPair> p;
    for (std::string_view f : kBookmarkFields) p.emplace_back("bookmarks", f);
    for (std::string_view f : {"withHighlights", "withBacklinks", "withoutTags"})
      p.emplace_back("bookmarks", f);
    for (std::string_view f : kLogBookFields) p.emplace_back("log_book", f);
    for (std::string_view f : kBacklinkFields) p.emplace_back("backlinks", f);
    for (std::string_view f : kAnnotationFields) p.emplace_back("annotations", f);
    for (std::string_view o : {"tags", "collections", "activity_log"}) p.emplace_back(o, "*");
    return p;
  }();
  return pairs;
}

std::span<const FieldPair> bootstrap_sort_orders() {
  static constexpr std::array<FieldPair, 13> kOrders = {{
      {"bookmarks", "createdAt"},
      {"bookmarks", "updatedAt"},
      {"bookmarks", "rating"},
      {"log_book", "logDate"},
      {"log_book", "dueDate"},
      {"log_book", "createdAt"},
      {"log_book", "updatedAt"},
      {"collections", "name"},
      {"collections", "createdAt"},
      {"collections", "updatedAt"},
      {"tags", "name"},
      {"tags", "createdAt"},
      {"tags", "updatedAt"},
  }};
  return kOrders;
}

bool is_projected_object(std::string_view object) { return shape_of(object) != Shape::Whole; }

// Returns a copy of the data for Whole objects. Otherwise it builds a new object holding only the
// projected names, plus the defaults and derived members below for names the data lacks.
Value project_eager_fields(std::string_view object, ValueRef data) {
  Shape shape = shape_of(object);
  if (shape == Shape::Whole) return Value::copy_of(data);
  const SortedFields& fields = sorted_fields(shape);
  // One builder per thread, cleared on each call, so the buffers it has grown are reused and
  // parallel calls never share a builder.
  thread_local ValueBuilder b;
  b.clear();
  b.begin_object();
  // The data's members and the projected names are both in byte order of
  // their keys: one walk over the two finds every member.
  auto members = data.members();
  auto m = members.begin();
  for (size_t i = 0; i < fields.names.size(); ++i) {
    std::string_view name = fields.names[i];
    FieldId id = fields.ids[i];
    while (m != members.end() && (*m).key != id && (*m).name() < name) ++m;
    if (m != members.end() && (*m).key == id) {
      b.key(id);
      b.value((*m).value);
      ++m;
      continue;
    }
    // Defaults are written only when the data lacks the member; a present member, even false or
    // empty, wins above.
    if (shape == Shape::Bookmarks) {
      if (name == "objectType") {
        b.key(id);
        b.string("bookmark");
      } else if (name == "tags") {
        b.key(id);
        b.begin_array();
        b.end_array();
      } else if (name == "isArchived" || name == "isDeleted" || name == "isFavorite") {
        b.key(id);
        b.boolean(false);
      }
    } else if (shape == Shape::LogBook) {
      // Members derived from other members: logDate comes from time, or else from date. dueDate
      // comes from logDueDate, and type comes from medium. Nothing is written when the source is
      // absent too.
      std::optional<ValueRef> source;
      if (name == "logDate") {
        source = data.find(TAV_FIELD_ID("time"));
        if (!source) source = data.find(TAV_FIELD_ID("date"));
      } else if (name == "dueDate") {
        source = data.find(TAV_FIELD_ID("logDueDate"));
      } else if (name == "type") {
        source = data.find(TAV_FIELD_ID("medium"));
      }
      if (source) {
        b.key(id);
        b.value(*source);
      }
    }
  }
  b.end_object_in_order();  // the names are walked in byte order
  return b.finish();
}

}  // namespace tavrenlok::query_engine
