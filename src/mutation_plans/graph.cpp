// The entity graph and its load: see graph.h.
#include "mutation_plans/graph.h"

#include <simdjson.h>

#include <array>
#include <cstring>

namespace tavrenlok::mutation_plans {

namespace {

// Sets how a stored member is decoded into a Record: as a text, a flag bit, a text list for tags
// or pinnedCollections, or pinnedToTop kept as JSON.
enum class Kind : uint8_t { Text, FlagBit, Tags, Pins, PinnedToTop };

// One stored member: its JSON name, how it decodes, and the Member or Flag it fills. member is
// read only for Text and flag only for FlagBit.
struct Field {
  const char* name;
  Kind kind;
  Member member = Member::Id;
  Flag flag = kIsDeleted;
};

constexpr Field kId{"_id", Kind::Text, Member::Id};
constexpr Field kParent{"parent", Kind::Text, Member::Parent};
constexpr Field kDeleted{"isDeleted", Kind::FlagBit, Member::Id, kIsDeleted};
constexpr Field kArchived{"isArchived", Kind::FlagBit, Member::Id, kIsArchived};
constexpr Field kProtected{"isProtected", Kind::FlagBit, Member::Id, kIsProtected};
constexpr Field kFavorite{"isFavorite", Kind::FlagBit, Member::Id, kIsFavorite};
constexpr Field kBookmarkId{"bookmarkId", Kind::Text, Member::BookmarkId};

struct ObjectFields {
  const char* object;
  std::vector<Field> fields;
};

const std::vector<ObjectFields>& object_fields() {
  // Field order matters: extract_members lists the paths in this order and MemberReader fills
  // members by array position, so entry i of a row's array is decoded as fields[i].
  static const std::vector<ObjectFields> all = {
      {"bookmarks",
       {kId, kParent, kDeleted, kArchived, {"objectType", Kind::Text, Member::ObjectType}, kBookmarkId,
        {"tags", Kind::Tags}, {"pinnedCollections", Kind::Pins}}},
      {"tags", {kId, kParent, kDeleted, kProtected, kFavorite}},
      {"collections",
       {kId, kParent, kDeleted, kProtected, kFavorite, {"type", Kind::Text, Member::Type},
        {"visibility", Kind::Text, Member::Visibility}, {"query", Kind::Text, Member::Query},
        {"pinnedToTop", Kind::PinnedToTop}}},
      {"annotations",
       {kId, kParent, kBookmarkId, {"highlightId", Kind::Text, Member::HighlightId}}},
      {"log_book",
       {kId, kBookmarkId, {"logId", Kind::Text, Member::LogId},
        {"parentLogId", Kind::Text, Member::ParentLogId}}},
      {"backlinks",
       {kId, {"sourceId", Kind::Text, Member::SourceId}, {"targetId", Kind::Text, Member::TargetId},
        {"sourceType", Kind::Text, Member::SourceType},
        {"targetType", Kind::Text, Member::TargetType}}},
  };
  return all;
}

std::string extract_members(const ObjectFields& o) {
  // Given several paths, SQLite's json_extract returns one JSON array with null for each missing
  // path; a top record gives ["b1",null] for '$._id','$.parent'. Every object here lists at least
  // four fields, so its rows always come back as arrays.
  std::string sql = "json_extract(data";
  for (const Field& f : o.fields) {
    sql += ",'$.";
    sql += f.name;
    sql += "'";
  }
  return sql + ")";
}

std::string build_load_sql() {
  std::string sql = "SELECT object, id, CASE object";
  // There is one CASE branch per object; the ELSE branch serves user_settings, the only selected
  // object without a branch, and yields its [key, value] array.
  for (const ObjectFields& o : object_fields()) sql += std::string(" WHEN '") + o.object + "' THEN " + extract_members(o);
  sql += " ELSE json_extract(data,'$.key','$.value') END FROM canonical_entities"
         " WHERE object IN ('bookmarks','tags','collections','annotations','log_book','backlinks',"
         "'user_settings')";
  return sql;
}

// Returns null for any object outside the table, such as user_settings or notes.
const ObjectFields* fields_of(std::string_view object) {
  for (const ObjectFields& o : object_fields())
    if (object == o.object) return &o;
  return nullptr;
}

IdList text_entries(const Json& array) {
  IdList out;
  out.reserve(array.size());
  // Non-string entries are dropped: ["t1",7] gives ["t1"].
  for (const Json& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

void set_field(Record& r, const Field& f, Json&& v) {
  // Only a JSON string fills a text and only the boolean true sets a flag, so the string "true"
  // leaves the flag clear; tags and pins stay absent unless they are stored as an array.
  switch (f.kind) {
    case Kind::Text:
      if (v.is_string()) r.texts.emplace_back(f.member, std::move(v.get_ref<std::string&>()));
      break;
    case Kind::FlagBit:
      if (v.is_boolean() && v.get<bool>()) r.flags |= f.flag;
      break;
    case Kind::Tags:
      if (v.is_array()) r.tags = text_entries(v);
      break;
    case Kind::Pins:
      if (v.is_array()) r.pinned_collections = text_entries(v);
      break;
    case Kind::PinnedToTop:
      // pinnedToTop is kept whatever its JSON type.
      r.pinned_to_top = std::move(v);
      break;
  }
}

}  // namespace

// The statement is built once during static initialization, and the function-local static string
// keeps the returned pointer valid.
const char* const kGraphLoadSql = [] {
  static const std::string sql = build_load_sql();
  return sql.c_str();
}();

Record Record::from_json(const Json& data) {
  Record r;
  // A value that is not an object leaves is_object false and every member absent.
  if (!data.is_object()) return r;
  r.is_object = true;
  IdSet seen;
  for (const ObjectFields& o : object_fields()) {
    for (const Field& f : o.fields) {
      // Names shared by several objects, such as _id and parent, are decoded only once. The record
      // gathers the members of every object, not only of its own.
      if (!seen.insert(f.name).second) continue;
      auto it = data.find(f.name);
      if (it != data.end()) set_field(r, f, Json(*it));
    }
  }
  return r;
}

namespace {

Status add_setting(EntityGraph& g, std::string id, std::string_view members_text) {
  // The row holds [key, value], and any other shape is skipped. A non-string key falls back to the
  // row id, so the row {"_id":"odd","value":3} becomes the setting odd = 3. A later row with the
  // same key replaces an earlier one.
  TAV_TRY_ASSIGN(Json members, json::parse(members_text));
  if (!members.is_array() || members.size() < 2) return {};
  Json& key = members[0];
  std::string setting_key = key.is_string() ? key.get<std::string>() : std::move(id);
  g.settings[std::move(setting_key)] = std::move(members[1]);
  return {};
}

// Decodes the members array of one row. simdjson keeps the per-row cost
// close to that of the query that produced the array.
class MemberReader {
 public:
  // padded_ only grows, and the bytes after the text are zeroed up to the padding simdjson
  // requires, so parse can use the buffer in place without reallocating.
  Status read(std::string_view text, const ObjectFields& o, Record& r) {
    if (padded_.size() < text.size() + simdjson::SIMDJSON_PADDING)
      padded_.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(padded_.data(), text.data(), text.size());
    std::memset(padded_.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    // Text that is not JSON fails the read; a valid root that is not an array is accepted and
    // leaves the record empty.
    if (parser_.parse(padded_.data(), text.size(), false).get(root)) return fail("Stored record data is not JSON");
    simdjson::dom::array members;
    if (root.get_array().get(members)) return {};
    r.is_object = true;
    size_t i = 0;
    for (simdjson::dom::element v : members) {
      // Array entries beyond the object's fields are ignored, and a short array leaves the
      // remaining members unset.
      if (i >= o.fields.size()) break;
      set(r, o.fields[i++], v);
    }
    return {};
  }

 private:
  static IdList texts(const simdjson::dom::element& v) {
    IdList out;
    // Callers check that v is an array before calling this; non-string entries are dropped.
    for (simdjson::dom::element e : simdjson::dom::array(v)) {
      std::string_view sv;
      if (!e.get_string().get(sv)) out.emplace_back(sv);
    }
    return out;
  }
  // Applies the same rules as set_field to simdjson values; each get call returns an error code,
  // and zero means success.
  static void set(Record& r, const Field& f, const simdjson::dom::element& v) {
    using simdjson::dom::element_type;
    switch (f.kind) {
      case Kind::Text:
        if (std::string_view sv; !v.get_string().get(sv)) r.texts.emplace_back(f.member, std::string(sv));
        break;
      case Kind::FlagBit:
        if (bool b = false; !v.get_bool().get(b) && b) r.flags |= f.flag;
        break;
      case Kind::Tags:
        if (v.type() == element_type::ARRAY) r.tags = texts(v);
        break;
      case Kind::Pins:
        if (v.type() == element_type::ARRAY) r.pinned_collections = texts(v);
        break;
      case Kind::PinnedToTop:
        // A non-null pinnedToTop is re-parsed from its minified text, and a failed parse leaves it
        // null.
        if (v.type() != element_type::NULL_VALUE) r.pinned_to_top = json::parse(simdjson::minify(v)).value_or(Json());
        break;
    }
  }

  simdjson::dom::parser parser_;
  std::string padded_;
};

Status add_record(RecordMap& map, MemberReader& reader, const ObjectFields& o, std::string id,
                  std::string_view members_text) {
  // A row that fails to decode is not inserted and stops the read; a repeated id overwrites the
  // earlier record.
  Record r;
  TAV_TRY_STATUS(reader.read(members_text, o, r));
  map[std::move(id)] = std::move(r);
  return {};
}

Status read_object(sqlite::Database& conn, const ObjectFields& o, RecordMap& map) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT id, " + extract_members(o) + " FROM canonical_entities WHERE object = ?1"));
  st.bind(1, o.object);
  MemberReader reader;
  // One reader serves every row, so its parser and buffer are reused.
  for (;;) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) return {};
    TAV_TRY_STATUS(add_record(map, reader, o, st.column_text(0), st.column_text_view(1)));
  }
}

Result<std::optional<Record>> read_one(sqlite::Database& conn, const ObjectFields& o, const std::string& id) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT " + extract_members(o) + " FROM canonical_entities WHERE object = ?1 AND id = ?2"));
  st.bind(1, o.object).bind(2, id);
  TAV_TRY_ASSIGN(bool row, st.step());
  // A missing row is a success with no record, which is distinct from a failed read.
  if (!row) return std::optional<Record>();
  MemberReader reader;
  Record r;
  TAV_TRY_STATUS(reader.read(st.column_text_view(0), o, r));
  return std::optional<Record>(std::move(r));
}

}  // namespace

RecordMap& EntityGraph::mutable_records(std::string_view object) {
  auto it = maps_.find(object);
  // Creating the map marks the object as read, so records() never queries it afterwards.
  if (it == maps_.end()) it = maps_.emplace(std::string(object), RecordMap{}).first;
  return it->second;
}

const RecordMap& EntityGraph::records(std::string_view object) const {
  static const RecordMap empty;
  if (auto it = maps_.find(object); it != maps_.end()) return it->second;
  const ObjectFields* o = fields_of(object);
  // The map is inserted before the read, so an unknown object, a graph without a connection, or a
  // failed read each leave an empty map that is never read again.
  RecordMap& map = maps_[std::string(object)];
  if (!o || !conn_) return map;
  if (auto read = read_object(*conn_, *o, map); !read) {
    // Only the first error is kept, and the partial map is cleared so that no plan sees half an
    // object.
    if (!error_) error_ = read.error();
    map.clear();
  }
  return map;
}

const Record* EntityGraph::find(std::string_view object, const std::string& id) const {
  // Once the object's map exists, or when there is no connection, the map alone answers. Otherwise
  // the record is read on its own and cached in singles_, with misses and failed reads cached as
  // empty, so each id is read at most once per object.
  if (auto it = maps_.find(object); it != maps_.end() || !conn_) {
    if (it == maps_.end()) return nullptr;
    auto r = it->second.find(id);
    return r == it->second.end() ? nullptr : &r->second;
  }
  const ObjectFields* o = fields_of(object);
  if (!o) return nullptr;
  auto& cache = singles_[std::string(object)];
  auto cached = cache.find(id);
  if (cached == cache.end()) {
    auto read = read_one(*conn_, *o, id);
    if (!read && !error_) error_ = read.error();
    cached = cache.emplace(id, read ? std::move(*read) : std::nullopt).first;
  }
  return cached->second ? &*cached->second : nullptr;
}

Status EntityGraph::status() const {
  if (error_) return fail(*error_);
  return {};
}

const Json* EntityGraph::setting(std::string_view key) const {
  auto it = settings.find(std::string(key));
  return it == settings.end() ? nullptr : &it->second;
}

Result<EntityGraph> load_entity_graph(sqlite::Database& conn) {
  EntityGraph g;
  // The settings are read now, and conn_ is kept for the later reads made by records() and find().
  g.conn_ = &conn;
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT id, json_extract(data,'$.key','$.value') FROM canonical_entities "
                                     "WHERE object = 'user_settings'"));
  for (;;) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    TAV_TRY_STATUS(add_setting(g, st.column_text(0), st.column_text_view(1)));
  }
  return g;
}

Result<EntityGraph> load_whole_entity_graph(sqlite::Database& conn) {
  EntityGraph g;
  // Every known object's map is created up front, so an object with no rows still counts as read;
  // conn_ stays null, so nothing is read later.
  for (const ObjectFields& o : object_fields()) g.mutable_records(o.object);
  TAV_TRY_ASSIGN(sqlite::Statement st, conn.prepare_cached(kGraphLoadSql));
  MemberReader reader;
  for (;;) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    std::string_view object = st.column_text_view(0);
    if (object == "user_settings") {
      TAV_TRY_STATUS(add_setting(g, st.column_text(1), st.column_text_view(2)));
    } else if (const ObjectFields* o = fields_of(object)) {
      TAV_TRY_STATUS(add_record(g.mutable_records(o->object), reader, *o, st.column_text(1), st.column_text_view(2)));
    }
  }
  return g;
}

}  // namespace tavrenlok::mutation_plans
