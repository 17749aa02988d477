// Snapshot promotion: see snapshot_promotion.h.
#include "sync/snapshot_promotion.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cloud_data/index_bootstrap.h"
#include "cloud_data/metadata.h"
#include "common/time.h"
#include "mutations/outbox.h"
#include "mutations/outbox_replay.h"

namespace tavrenlok::sync {

Result<cloud_data::ReadManifest> promote_snapshot(cloud_data::CanonicalDatabase& db,
                                                  const std::string& epoch, int64_t head_sequence) {
  std::optional<query_engine::QueryIndex> index;
  cloud_data::ReadManifest manifest;
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    sqlite::Database& c = *conn;
    TAV_TRY_ASSIGN(sqlite::Transaction txn, sqlite::Transaction::begin(c));
    TAV_TRY_STATUS(c.exec("DELETE FROM canonical_base_entities"));
    TAV_TRY_STATUS(c.exec(
        "INSERT INTO canonical_base_entities(object, id, data, title, description, note, url) "
        "SELECT object, id, data, title, description, note, url FROM canonical_entities_staging"));
    TAV_TRY_STATUS(c.exec("DELETE FROM canonical_entities"));
    TAV_TRY_STATUS(c.exec(
        "INSERT INTO canonical_entities(object, id, data, title, description, note, url) "
        "SELECT object, id, data, title, description, note, url FROM canonical_base_entities"));
    TAV_TRY_STATUS(mutations::outbox::remove_awaiting_packet(c));
    TAV_TRY_STATUS(mutations::replay_outbox(c));
    TAV_TRY_STATUS(c.exec("DELETE FROM canonical_entities_staging"));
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
