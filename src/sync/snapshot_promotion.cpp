// Snapshot promotion: see snapshot_promotion.h.
#include "sync/snapshot_promotion.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cloud_data/index_bootstrap.h"
#include "cloud_data/metadata.h"
#include "cloud_data/schema.h"
#include "common/time.h"
#include "mutations/outbox.h"
#include "mutations/outbox_replay.h"

namespace tavrenlok::sync {

namespace {

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

// Replaces the live copy with the confirmed one, inside the caller's
// transaction. The two tables share their columns and key, so once the live
// table's other indexes are set aside SQLite moves the records and the key
// entries over as they are stored, in order, instead of decoding every row
// and inserting it at a random place in each index; the indexes are then
// built once from sorted keys. The rows, their order and the indexes come
// out the same, and a rollback puts the indexes back with everything else.
Status copy_confirmed_to_live(sqlite::Database& c) {
  std::vector<std::pair<std::string, std::string>> indexes;  // name, definition
  {
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   c.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND "
                             "tbl_name = 'canonical_entities' AND sql IS NOT NULL ORDER BY name"));
    while (true) {
      TAV_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      indexes.emplace_back(st.column_text(0), st.column_text(1));
    }
  }
  for (const auto& [name, sql] : indexes) TAV_TRY_STATUS(c.exec("DROP INDEX " + quoted_name(name)));
  TAV_TRY_STATUS(c.exec("DELETE FROM canonical_entities"));
  // Without a column list: the form SQLite copies stored records in.
  TAV_TRY_STATUS(c.exec("INSERT INTO canonical_entities SELECT * FROM canonical_base_entities"));
  for (const auto& [name, sql] : indexes) TAV_TRY_STATUS(c.exec(sql));
  return {};
}

// Makes the staged rows the confirmed copy, inside the caller's
// transaction, and leaves an empty staging table. The staging table has the
// confirmed copy's declared shape (columns, constraints, key), so the old
// confirmed table is dropped and the staging one takes its name: its rows
// and key entries stay where the download wrote them instead of being
// copied once more. A new staging table is made from the declaration.
Status stage_to_confirmed(sqlite::Database& c) {
  TAV_TRY_STATUS(c.exec("DROP TABLE canonical_base_entities"));
  TAV_TRY_STATUS(c.exec("ALTER TABLE canonical_entities_staging RENAME TO canonical_base_entities"));
  return c.exec(cloud_data::record_table_sql(cloud_data::kStagingTableName));
}

}  // namespace

Result<cloud_data::ReadManifest> promote_snapshot(cloud_data::CanonicalDatabase& db,
                                                  const std::string& epoch, int64_t head_sequence) {
  std::optional<query_engine::QueryIndex> index;
  cloud_data::ReadManifest manifest;
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    sqlite::Database& c = *conn;
    TAV_TRY_ASSIGN(sqlite::Transaction txn, sqlite::Transaction::begin(c));
    TAV_TRY_STATUS(stage_to_confirmed(c));
    TAV_TRY_STATUS(copy_confirmed_to_live(c));
    TAV_TRY_STATUS(mutations::outbox::remove_awaiting_packet(c));
    TAV_TRY_STATUS(mutations::replay_outbox(c));
    TAV_TRY_ASSIGN(std::optional<int64_t> revision, cloud_data::read_metadata_int(c, "revision"));
    const int64_t now = std::max<int64_t>(time::now_seconds(), 0);
    TAV_TRY_STATUS(cloud_data::write_metadata(c, "revision",
                                              std::to_string(revision ? *revision + 1 : 1)));
    TAV_TRY_STATUS(cloud_data::write_metadata(c, "last_refreshed_at", std::to_string(now)));
    TAV_TRY_STATUS(cloud_data::write_metadata(c, "sync_epoch", epoch));
    TAV_TRY_STATUS(cloud_data::write_metadata(c, "sync_head_sequence", std::to_string(head_sequence)));
    TAV_TRY_STATUS(cloud_data::write_metadata(c, "last_applied_sync_id", std::to_string(head_sequence)));
    TAV_TRY_STATUS(cloud_data::write_metadata(c, "fts_dirty", "1"));
    TAV_TRY_STATUS(txn.commit());

    TAV_TRY_ASSIGN(index, cloud_data::bootstrap_query_index(c));
    TAV_TRY_ASSIGN(manifest, cloud_data::read_manifest(c));
  }
  TAV_TRY_ASSIGN(auto installed, db.query_index.write());
  installed->swap(*index);
  return manifest;
}

}  // namespace tavrenlok::sync
