// The entity graph and its load: see graph.h.
#include "mutation_plans/graph.h"

#include <array>

namespace tavrenlok::mutation_plans {

namespace {

enum class Kind : uint8_t { Text, FlagBit, Tags, Pins, PinnedToTop };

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
  RecordMap EntityGraph::*map;
  std::vector<Field> fields;
};

const std::vector<ObjectFields>& object_fields() {
  static const std::vector<ObjectFields> all = {
      {"bookmarks", &EntityGraph::bookmarks,
       {kId, kParent, kDeleted, kArchived, {"objectType", Kind::Text, Member::ObjectType}, kBookmarkId,
        {"tags", Kind::Tags}, {"pinnedCollections", Kind::Pins}}},
      {"tags", &EntityGraph::tags, {kId, kParent, kDeleted, kProtected, kFavorite}},
      {"collections", &EntityGraph::collections,
       {kId, kParent, kDeleted, kProtected, kFavorite, {"type", Kind::Text, Member::Type},
        {"visibility", Kind::Text, Member::Visibility}, {"query", Kind::Text, Member::Query},
        {"pinnedToTop", Kind::PinnedToTop}}},
      {"annotations", &EntityGraph::annotations,
       {kId, kParent, kBookmarkId, {"highlightId", Kind::Text, Member::HighlightId}}},
      {"log_book", &EntityGraph::log_book,
       {kId, kBookmarkId, {"logId", Kind::Text, Member::LogId},
        {"parentLogId", Kind::Text, Member::ParentLogId}}},
      {"backlinks", &EntityGraph::backlinks,
       {kId, {"sourceId", Kind::Text, Member::SourceId}, {"targetId", Kind::Text, Member::TargetId},
        {"sourceType", Kind::Text, Member::SourceType},
        {"targetType", Kind::Text, Member::TargetType}}},
  };
  return all;
}

std::string build_load_sql() {
  std::string sql = "SELECT object, id, CASE object";
  for (const ObjectFields& o : object_fields()) {
    sql += " WHEN '";
    sql += o.object;
    sql += "' THEN json_extract(data";
    for (const Field& f : o.fields) {
      sql += ",'$.";
      sql += f.name;
      sql += "'";
    }
    sql += ")";
  }
  sql += " ELSE json_extract(data,'$.key','$.value') END FROM canonical_entities"
         " WHERE object IN ('bookmarks','tags','collections','annotations','log_book','backlinks',"
         "'user_settings')";
  return sql;
}

IdList text_entries(const Json& array) {
  IdList out;
  out.reserve(array.size());
  for (const Json& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

void set_field(Record& r, const Field& f, Json&& v) {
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
      r.pinned_to_top = std::move(v);
      break;
  }
}

}  // namespace

const char* const kGraphLoadSql = [] {
  static const std::string sql = build_load_sql();
  return sql.c_str();
}();

Record Record::from_json(const Json& data) {
  Record r;
  if (!data.is_object()) return r;
  r.is_object = true;
  IdSet seen;
  for (const ObjectFields& o : object_fields()) {
    for (const Field& f : o.fields) {
      if (!seen.insert(f.name).second) continue;
      auto it = data.find(f.name);
      if (it != data.end()) set_field(r, f, Json(*it));
    }
  }
  return r;
}

const RecordMap& EntityGraph::records(std::string_view object) const {
  static const RecordMap empty;
  for (const ObjectFields& o : object_fields())
    if (object == o.object) return this->*o.map;
  return empty;
}

const Json* EntityGraph::setting(std::string_view key) const {
  auto it = settings.find(std::string(key));
  return it == settings.end() ? nullptr : &it->second;
}

Result<EntityGraph> load_entity_graph(sqlite::Database& conn) {
  EntityGraph g;
  TAV_TRY_ASSIGN(sqlite::Statement st, conn.prepare_cached(kGraphLoadSql));
  const auto& objects = object_fields();
  for (;;) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    std::string_view object = st.column_text_view(0);
    std::string id = st.column_text(1);
    auto members = json::parse(st.column_text_view(2));
    if (!members) return fail(members.error());
    if (!members->is_array()) continue;  // not an object: no members (json_extract gives null)
    if (object == "user_settings") {
      Json& key = (*members)[0];
      std::string setting_key = key.is_string() ? key.get<std::string>() : id;
      g.settings[std::move(setting_key)] = std::move((*members)[1]);
      continue;
    }
    for (const ObjectFields& o : objects) {
      if (object != o.object) continue;
      Record r;
      r.is_object = true;
      for (size_t i = 0; i < o.fields.size() && i < members->size(); ++i)
        set_field(r, o.fields[i], std::move((*members)[i]));
      (g.*o.map)[std::move(id)] = std::move(r);
      break;
    }
  }
  return g;
}

}  // namespace tavrenlok::mutation_plans
