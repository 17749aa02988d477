// Index upkeep after a committed change: see index_refresh.h.
#include "mutations/index_refresh.h"

#include <cstdint>
#include <string>

#include "cloud_data/index_bootstrap.h"
#include "common/log.h"
#include "mutations/change_upkeep.h"
#include "query_engine/value.h"

namespace tavrenlok::mutations {

// The key set is walked with one cached statement that is reset before each key and before every
// index call. An early return leaves the keys already handled updated and skips finish_changes.
Status refresh_query_index(cloud_data::CanonicalDatabase& db, sqlite::Database& conn,
                           const KeySet& keys) {
  // The write lock is taken even for an empty key set, so an empty call still returns a lock
  // failure.
  TAV_TRY_ASSIGN(auto index, db.query_index.write());
  if (keys.empty()) return {};
  // The LEFT JOIN keeps live rows that have no document id. A null first column therefore marks an
  // unnumbered record, while no row at all marks a deleted one.
  TAV_TRY_ASSIGN(sqlite::Statement select,
                 conn.prepare_cached("SELECT d.doc_id, e.data FROM canonical_entities e "
                              "LEFT JOIN canonical_doc_ids d ON d.object=e.object AND d.id=e.id "
                              "WHERE e.object=?1 AND e.id=?2"));
  query_engine::ValueParser parser;
  for (const EntityKey& key : keys) {
    select.reset();
    select.bind(1, key.object).bind(2, key.id);
    TAV_TRY_ASSIGN(bool row, select.step());
    if (!row) {
      // Deleted: it leaves the index.
      select.reset();
      index->remove_document(key.object, key.id);
      continue;
    }
    if (select.is_null(0)) {
      // A live row the change upkeep did not number (written by some other
      // path): give it its document id now.
      select.reset();
      // The select is reset before doc_id_of uses the connection, then rebound and stepped again.
      // The id it gives is read back through the same join, and a row still lacking one fails the
      // same way.
      TAV_TRY_ASSIGN(std::optional<int64_t> given, doc_id_of(conn, key));
      if (!given) return fail("canonical_doc_ids has no row for a live record");
      select.bind(1, key.object).bind(2, key.id);
      TAV_TRY_ASSIGN(row, select.step());
      if (!row || select.is_null(0)) return fail("canonical_doc_ids has no row for a live record");
    }
    // Document ids must fit the 0..UINT32_MAX range before the cast. For example, 4294967296 fails
    // with that number in the text.
    const int64_t doc = select.column_int(0);
    if (doc < 0 || doc > static_cast<int64_t>(UINT32_MAX))
      return fail("document id out of range: " + std::to_string(doc));
    // Parsing happens before reset because the text view points into the statement's current row.
    TAV_TRY_ASSIGN(query_engine::Value data, parser.parse(select.column_text_view(1)));
    select.reset();
    // An edited record keeps its place in the orders whose key it keeps.
    index->replace_record(key.object, key.id, static_cast<query_engine::DocId>(doc), data.ref());
  }
  index->finish_changes();
  return {};
}

// The caller never sees a failure. The guard taken inside refresh_query_index is released when it
// returns, so the rebuild reads the records without the index lock, and the lock is taken again
// only for the swap.
void refresh_index_after_commit(cloud_data::CanonicalDatabase& db, sqlite::Database& conn,
                                const KeySet& keys) {
  auto refreshed = refresh_query_index(db, conn, keys);
  if (refreshed) return;
  log::line("query index update after a committed change failed; rebuilding it: ",
            refreshed.error().text());
  auto rebuilt = cloud_data::bootstrap_query_index(conn);
  if (!rebuilt) {
    log::line("query index rebuild failed: ", rebuilt.error().text());
    return;
  }
  auto index = db.query_index.write();
  // When the lock cannot be taken here, the rebuilt index is dropped and the installed one stays
  // as refresh_query_index left it.
  if (!index) {
    log::line("query index rebuild failed: ", index.error().text());
    return;
  }
  (*index)->swap(*rebuilt);
}

}  // namespace tavrenlok::mutations
