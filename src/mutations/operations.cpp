// Applying operation lists to the record tables: see operations.h.
#include "mutations/operations.h"

#include <optional>
#include <utility>

#include "common/text.h"

namespace tavrenlok::mutations {

// Guards carry no change of their own. Both apply_list and collect_into skip them without reading
// any other member, so a guard that names an unknown object still passes.
bool is_guard(std::string_view kind) {
  return kind == "mergeGuard" || kind == "cleanupGuard" || kind == "lifecycleGuard";
}

// A non-object op, or one whose "kind" is absent or not a string, yields "". apply_list then
// reports it as "Object is required for " or "Unsupported operation kind: ".
std::string kind_of(const Json& op) {
  if (op.is_object()) {
    if (auto it = op.find("kind"); it != op.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

namespace {

// Answers a pointer into `op` itself, valid only while `op` is alive and unchanged. Arrays,
// numbers and other non-objects give null, so callers need not check the type first.
const Json* member(const Json& op, std::string_view name) {
  if (!op.is_object()) return nullptr;
  auto it = op.find(name);
  return it == op.end() ? nullptr : &*it;
}

// A value that is not a string leaves the column empty rather than holding its JSON text. A
// description of 5 stays in the data but gives an empty description column.
std::string text_column(const Json& record, std::string_view name) {
  if (const Json* v = member(record, name); v && v->is_string()) return v->get<std::string>();
  return {};
}

// Unlike the other text columns, a note that is an object, array, number or boolean is written as
// compact JSON text, e.g. {"b":1,"a":[2]} becomes {"a":[2],"b":1}. A null or absent note gives "".
std::string note_column(const Json& record) {
  const Json* v = member(record, "note");
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  return json::write_value(*v);
}

// Only the table name is written into the text; every value is bound. On a clash of (object,id)
// all other columns are replaced, so the row becomes exactly the new record and no member of the
// old data survives.
std::string upsert_sql(RecordTable table) {
  return "INSERT INTO " + std::string(table_name(table)) +
         "(object,id,data,title,description,note,url) VALUES (?1,?2,?3,?4,?5,?6,?7) "
         "ON CONFLICT(object,id) DO UPDATE SET data=excluded.data,title=excluded.title,"
         "description=excluded.description,note=excluded.note,url=excluded.url";
}

// Binds one record's row to the upsert statement and runs it.
Status write_row(sqlite::Statement& st, std::string_view object, const std::string& id,
                 const Json& record) {
  // The first reset clears whatever state the cached statement was left in before binding. The
  // second returns it to a reusable state whether or not the run failed. The run's status is what
  // the caller gets.
  st.reset();
  st.bind(1, object)
      .bind(2, id)
      .bind(3, json::write_value(record))
      .bind(4, text_column(record, "title"))
      .bind(5, text_column(record, "description"))
      .bind(6, note_column(record))
      .bind(7, text_column(record, "url"));
  auto done = st.run();
  st.reset();
  return done;
}

// The statements of one apply call, prepared on first use and reused for
// every record the call writes.
class Applier {
 public:
  // `written` and `known` may be null. Only the pointers are kept, so what they point to must
  // outlive the applier.
  Applier(sqlite::Database& conn, RecordTable table, bool ignore_missing, KeySet* written,
          const BeforeImages* known)
      : conn_(conn), table_(table), ignore_missing_(ignore_missing), written_(written), known_(known) {}

  Status apply_list(const Json& operations, KeySet& keys);

 private:
  Status apply_setting(const Json& op, KeySet& keys);
  Status patch_one(const std::string& object, const std::string& id, const Json& patch,
                   KeySet& keys);
  Result<std::optional<Json>> load(std::string_view object, std::string_view id);
  Result<std::string> upsert(std::string_view object, const Json& record);
  Status remove(std::string_view object, std::string_view id);

  sqlite::Database& conn_;
  RecordTable table_;
  bool ignore_missing_;
  KeySet* written_;
  // Rows the caller has already read in this transaction, and the rows
  // this call has written since: a record patched again is not read back
  // and parsed anew.
  const BeforeImages* known_;
  // Holds each key as this call last left it: the record written, or nullopt once deleted.
  BeforeImages written_rows_;
  // Each statement stays empty until first needed, so a list that only deletes never prepares the
  // select or the upsert.
  std::optional<sqlite::Statement> select_, upsert_, delete_;
};

// Lookup order is rows this call wrote, then rows the caller knows, then the table. Checking
// written_rows_ first makes a row changed earlier in the list win over its state at the start of
// the call. nullopt means no row, whether absent or with null data. Stored text that does not
// parse is an error.
Result<std::optional<Json>> Applier::load(std::string_view object, std::string_view id) {
  const EntityKey key{std::string(object), std::string(id)};
  if (auto it = written_rows_.find(key); it != written_rows_.end()) return it->second;
  if (known_) {
    if (auto it = known_->find(key); it != known_->end()) return it->second;
  }
  if (!select_) {
    TAV_TRY_ASSIGN(select_, conn_.prepare_cached("SELECT data FROM " + std::string(table_name(table_)) +
                                          " WHERE object = ?1 AND id = ?2"));
  }
  select_->reset();
  select_->bind(1, object).bind(2, id);
  TAV_TRY_ASSIGN(bool row, select_->step());
  std::optional<Json> out;
  if (row && !select_->is_null(0)) {
    // The text is parsed before the reset below, while the statement still holds the current row.
    // The error return comes only after that reset, so the cached statement is never left
    // mid-step.
    auto parsed = json::parse(select_->column_text_view(0));
    select_->reset();
    if (!parsed) return std::unexpected(parsed.error());
    out = std::move(*parsed);
  }
  select_->reset();
  return out;
}

// The row key is the id extract_record_id derives, which may differ from the record's _id text. A
// create with _id " b1 " is stored under "b1", while an _id of "" counts as missing.
Result<std::string> Applier::upsert(std::string_view object, const Json& record) {
  std::optional<std::string> id = extract_record_id(record);
  if (!id) return fail(std::string(object) + " record is missing _id");
  if (!upsert_) {
    TAV_TRY_ASSIGN(upsert_, conn_.prepare_cached(upsert_sql(table_)));
  }
  TAV_TRY_STATUS(write_row(*upsert_, object, *id, record));
  EntityKey key{std::string(object), *id};
  // Later loads in this call take this record directly. So a patchEach after a patch of the same
  // id builds on the merged result without re-reading or re-parsing it.
  written_rows_.insert_or_assign(key, std::optional<Json>(record));
  if (written_) written_->insert(std::move(key));
  return std::move(*id);
}

// Deleting a row that does not exist is no error, and its key is still marked as written.
Status Applier::remove(std::string_view object, std::string_view id) {
  if (!delete_) {
    TAV_TRY_ASSIGN(delete_, conn_.prepare_cached("DELETE FROM " + std::string(table_name(table_)) +
                                          " WHERE object = ?1 AND id = ?2"));
  }
  delete_->reset();
  delete_->bind(1, object).bind(2, id);
  auto done = delete_->run();
  delete_->reset();
  if (!done) return done;
  EntityKey key{std::string(object), std::string(id)};
  // The nullopt entry makes a later patch of this key in the same call find no row, even if known_
  // still holds the old one.
  written_rows_.insert_or_assign(key, std::optional<Json>());
  if (written_) written_->insert(std::move(key));
  return {};
}

// Settings always go to the "user_settings" object of this call's table. When both the stored
// value and the new one are objects, they are merged: stored {"a":1,"b":{"c":2}} with
// {"b":{"d":3}} gives {"a":1,"b":{"c":2,"d":3}}. Any other pair replaces, so 5, then null, then
// {"x":true} each stand alone. An absent value is stored as null and the row is kept.
Status Applier::apply_setting(const Json& op, KeySet& keys) {
  TAV_TRY_ASSIGN(std::string key, setting_key_of(op));
  const Json* given = member(op, "value");
  Json value = given ? *given : Json(nullptr);
  TAV_TRY_ASSIGN(std::optional<Json> row, load("user_settings", key));
  Json old_value = nullptr;
  if (row && row->is_object()) {
    if (auto it = row->find("value"); it != row->end()) old_value = *it;
  }
  if (old_value.is_object() && value.is_object()) {
    merge_json(old_value, value);
    value = std::move(old_value);
  }
  Json record = Json::object();
  record["_id"] = key;
  record["key"] = key;
  record["value"] = std::move(value);
  TAV_TRY_STATUS(upsert("user_settings", record));
  keys.insert(EntityKey{"user_settings", std::move(key)});
  return {};
}

// `keys` gets the requested id, but upsert writes under the id the patched record itself carries.
// The two differ when stored data spells its _id otherwise, which is why `written_` can name
// another row.
Status Applier::patch_one(const std::string& object, const std::string& id, const Json& patch,
                          KeySet& keys) {
  TAV_TRY_ASSIGN(std::optional<Json> row, load(object, id));
  // A skipped absent row adds nothing to `keys`.
  if (!row) {
    if (ignore_missing_) return {};
    return fail("Local " + object + " record not found: " + id);
  }
  TAV_TRY_ASSIGN(Json updated, apply_patch(*row, patch));
  TAV_TRY_STATUS(upsert(object, updated));
  keys.insert(EntityKey{object, id});
  return {};
}

// Any failure returns at once and leaves the writes of earlier operations in place. "setting" is
// handled before the object check because it names no object. "permanentDelete" recurses into its
// "changes": a missing list counts as empty, and a non-array fails as "Operations must be an
// array".
Status Applier::apply_list(const Json& operations, KeySet& keys) {
  if (!operations.is_array()) return fail("Operations must be an array");
  for (const Json& op : operations) {
    const std::string kind = kind_of(op);
    if (kind == "setting") {
      TAV_TRY_STATUS(apply_setting(op, keys));
      continue;
    }
    if (is_guard(kind)) continue;
    if (kind == "permanentDelete") {
      const Json* changes = member(op, "changes");
      TAV_TRY_STATUS(apply_list(changes ? *changes : Json::array(), keys));
      continue;
    }
    const Json* requested = member(op, "object");
    // The object is checked before the kind, so {"kind":"frob"} with no object fails as "Object is
    // required for frob". Only with a valid object does an unknown kind reach the final error.
    if (!requested || !requested->is_string()) return fail("Object is required for " + kind);
    // Yields the stored name, e.g. "highlights" becomes "bookmarks"; an unknown name fails here.
    TAV_TRY_ASSIGN(std::string object,
                   normalize_mutation_object(requested->get_ref<const std::string&>()));

    if (kind == "patch") {
      const Json* ids = member(op, "ids");
      if (!ids || !ids->is_array()) return fail("Patch requires ids");
      const Json* patch = member(op, "patch");
      if (!patch) return fail("Patch data is required");
      // Ids that are not strings are skipped without error, so ["b1",5] patches only b1.
      for (const Json& id : *ids) {
        if (!id.is_string()) continue;
        TAV_TRY_STATUS(patch_one(object, id.get_ref<const std::string&>(), *patch, keys));
      }
    } else if (kind == "patchEach") {
      const Json* items = member(op, "items");
      if (!items || !items->is_array()) return fail("patchEach requires items");
      for (const Json& item : *items) {
        const Json* id = member(item, "id");
        if (!id || !id->is_string()) return fail("patchEach item id is required");
        const Json* patch = member(item, "patch");
        // A missing patch is passed on as null, which apply_patch refuses with "Mutation patch
        // must be an object".
        TAV_TRY_STATUS(patch_one(object, id->get_ref<const std::string&>(),
                                 patch ? *patch : Json(nullptr), keys));
      }
    } else if (kind == "create" || kind == "upsert") {
      const Json* records = member(op, "records");
      if (!records || !records->is_array()) return fail(kind + " requires records");
      for (const Json& record : *records) {
        // normalize_record gets the name as requested, not the normalized one. That lets a
        // highlight gain its highlight members before it is stored as a bookmark.
        TAV_TRY_ASSIGN(Json ready,
                       normalize_record(requested->get_ref<const std::string&>(), record));
        TAV_TRY_ASSIGN(std::string id, upsert(object, ready));
        keys.insert(EntityKey{object, std::move(id)});
      }
    } else if (kind == "delete") {
      const Json* ids = member(op, "ids");
      if (!ids || !ids->is_array()) return fail("Delete requires ids");
      for (const Json& id : *ids) {
        if (!id.is_string()) continue;
        TAV_TRY_STATUS(remove(object, id.get_ref<const std::string&>()));
        // The key is added even when no row existed.
        keys.insert(EntityKey{object, id.get<std::string>()});
      }
    } else {
      return fail("Unsupported operation kind: " + kind);
    }
  }
  return {};
}

// Follows apply_list's path but reads no row and refuses less. Setting keys only need to be
// strings. Id, item or record lists that are not arrays are skipped, and any other kind, known or
// not, contributes its "ids". A missing object is normalized from "" and so fails as "Unsupported
// mutation object: ".
Status collect_into(const Json& operations, KeySet& keys) {
  if (!operations.is_array()) return fail("Operations must be an array");
  for (const Json& op : operations) {
    const std::string kind = kind_of(op);
    if (kind == "setting") {
      if (const Json* key = member(op, "key"); key && key->is_string())
        keys.insert(EntityKey{"user_settings", key->get<std::string>()});
      continue;
    }
    if (is_guard(kind)) continue;
    if (kind == "permanentDelete") {
      const Json* changes = member(op, "changes");
      TAV_TRY_STATUS(collect_into(changes ? *changes : Json::array(), keys));
      continue;
    }
    const Json* requested = member(op, "object");
    TAV_TRY_ASSIGN(std::string object,
                   normalize_mutation_object(requested && requested->is_string()
                                                 ? requested->get_ref<const std::string&>()
                                                 : std::string()));
    if (kind == "patchEach") {
      if (const Json* items = member(op, "items"); items && items->is_array()) {
        for (const Json& item : *items) {
          if (const Json* id = member(item, "id"); id && id->is_string())
            keys.insert(EntityKey{object, id->get<std::string>()});
        }
      }
    } else if (kind == "create" || kind == "upsert") {
      if (const Json* records = member(op, "records"); records && records->is_array()) {
        for (const Json& record : *records) {
          // Records without a derivable id are left out, because their ids are made only when
          // applied.
          if (auto id = extract_record_id(record)) keys.insert(EntityKey{object, std::move(*id)});
        }
      }
    } else if (const Json* ids = member(op, "ids"); ids && ids->is_array()) {
      for (const Json& id : *ids) {
        if (id.is_string()) keys.insert(EntityKey{object, id.get<std::string>()});
      }
    }
  }
  return {};
}

}  // namespace

// Trimming changes the length only when there is white space at either end. " theme" trims to 5
// characters against 6, so it is refused.
Result<std::string> setting_key_of(const Json& operation) {
  const Json* key = member(operation, "key");
  if (!key || !key->is_string()) return fail("Setting key is required");
  const std::string& k = key->get_ref<const std::string&>();
  if (k.empty() || text::trim_unicode_whitespace(k).size() != k.size())
    return fail("Setting key is required");
  return k;
}

// Unlike Applier::upsert, it records nothing in a written set or cache, and asks the connection's
// cache for the statement on every call.
Result<std::string> upsert_record(sqlite::Database& conn, RecordTable table,
                                  std::string_view object, const Json& record) {
  std::optional<std::string> id = extract_record_id(record);
  if (!id) return fail(std::string(object) + " record is missing _id");
  TAV_TRY_ASSIGN(sqlite::Statement st, conn.prepare_cached(upsert_sql(table)));
  TAV_TRY_STATUS(write_row(st, object, *id, record));
  return std::move(*id);
}

Result<KeySet> apply_operations(sqlite::Database& conn, RecordTable table, const Json& operations,
                                bool ignore_missing, KeySet* rows_written,
                                const BeforeImages* known_rows) {
  // A fresh applier per call, so its written-row cache and prepared statements do not outlive the
  // call.
  Applier applier(conn, table, ignore_missing, rows_written, known_rows);
  KeySet keys;
  TAV_TRY_STATUS(applier.apply_list(operations, keys));
  return keys;
}

Result<KeySet> collect_operation_keys(const Json& operations) {
  KeySet keys;
  TAV_TRY_STATUS(collect_into(operations, keys));
  return keys;
}

}  // namespace tavrenlok::mutations
