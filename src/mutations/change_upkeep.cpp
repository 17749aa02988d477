// Before-images and full-text rows: see change_upkeep.h.
#include "mutations/change_upkeep.h"

#include <optional>

#include "mutations/store_access.h"

namespace tavrenlok::mutations {

Result<BeforeImages> load_before_images(sqlite::Database& conn, const KeySet& keys) {
  BeforeImages images;
  for (const EntityKey& key : keys) {
    TAV_TRY_ASSIGN(std::optional<json::Json> data,
                   load_record_data(conn, RecordTable::Live, key.object, key.id));
    images.emplace(key, std::move(data));
  }
  return images;
}

Result<std::optional<int64_t>> doc_id_of(sqlite::Database& conn, const EntityKey& key) {
  TAV_TRY_ASSIGN(sqlite::Statement find_id,
                 conn.prepare_cached("SELECT doc_id FROM canonical_doc_ids WHERE object=?1 AND id=?2"));
  find_id.bind(1, key.object).bind(2, key.id);
  TAV_TRY_ASSIGN(bool has_id, find_id.step());
  if (has_id) return find_id.column_int(0);
  find_id.reset();
  // Numbered only from the live row: a key that never had one (a delete of
  // an unknown record, say) must not take an id.
  TAV_TRY_ASSIGN(sqlite::Statement give_id,
                 conn.prepare_cached("INSERT OR IGNORE INTO canonical_doc_ids(object, id) SELECT "
                                     "object, id FROM canonical_entities WHERE object=?1 AND id=?2"));
  give_id.bind(1, key.object).bind(2, key.id);
  TAV_TRY_STATUS(give_id.run());
  find_id.bind(1, key.object).bind(2, key.id);
  TAV_TRY_ASSIGN(has_id, find_id.step());
  if (!has_id) return std::nullopt;
  return find_id.column_int(0);
}

Status refresh_fts_rows(sqlite::Database& conn, const KeySet& keys) {
  if (keys.empty()) return {};
  // One statement per live record: the full-text table's REPLACE drops the
  // row under that rowid and writes the new one in the same call. Two
  // statements would make the table write its pending changes out between
  // them (it does at the start of every later statement of the
  // transaction), a second index segment per edit.
  TAV_TRY_ASSIGN(sqlite::Statement write_row,
                 conn.prepare_cached("INSERT OR REPLACE INTO canonical_fts(rowid,entity_id,object,"
                                     "title,description,note,url) SELECT ?3,id,object,title,"
                                     "description,note,url FROM canonical_entities WHERE object=?1 "
                                     "AND id=?2"));
  TAV_TRY_ASSIGN(sqlite::Statement drop_row,
                 conn.prepare_cached("DELETE FROM canonical_fts WHERE rowid=?1"));
  for (const EntityKey& key : keys) {
    TAV_TRY_ASSIGN(std::optional<int64_t> id, doc_id_of(conn, key));
    // A key that never had a live row never had a full-text row either.
    if (!id) continue;
    const int64_t doc_id = *id;
    write_row.reset();
    write_row.bind(1, key.object).bind(2, key.id).bind(3, doc_id);
    TAV_TRY_STATUS(write_row.run());
    if (conn.changes() != 0) continue;
    // No live row (deleted): its full-text row goes.
    drop_row.reset();
    drop_row.bind(1, doc_id);
    TAV_TRY_STATUS(drop_row.run());
  }
  return {};
}

}  // namespace tavrenlok::mutations
