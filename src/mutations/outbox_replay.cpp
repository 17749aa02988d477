// Outbox replay and live-table rebuilds: see outbox_replay.h.
#include "mutations/outbox_replay.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "mutations/operations.h"
#include "mutations/outbox.h"

namespace tavrenlok::mutations {

using json::Json;

namespace {

// A parse failure is kept per row, so one unreadable row does not fail the read of the whole
// outbox.
struct OutboxRow {
  std::string mutation_id;
  // The parsed operations, or the reader's error text.
  Result<Json> operations;
};

// Every row is returned regardless of status, in client_seq order, so replay applies changes in
// the order they were made.
Result<std::vector<OutboxRow>> read_outbox(sqlite::Database& conn) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT mutation_id, operations FROM mutation_outbox "
                              "ORDER BY client_seq"));
  std::vector<OutboxRow> rows;
  while (true) {
    TAV_TRY_ASSIGN(bool more, st.step());
    if (!more) break;
    rows.push_back(OutboxRow{st.column_text(0), json::parse(st.column_text_view(1))});
  }
  return rows;
}

// Replays each row inside its own savepoint; a failing row is undone,
// marked and skipped. `written` gathers the keys of the rows written.
Status replay_rows(sqlite::Database& conn, const std::vector<OutboxRow>& rows, KeySet* written) {
  // Rows that could not be parsed are marked without a savepoint, because nothing was applied for
  // them.
  for (const OutboxRow& row : rows) {
    if (!row.operations) {
      TAV_TRY_STATUS(outbox::mark_replay_failed(conn, row.mutation_id, row.operations.error().text(),
                                                 time::now_seconds()));
      continue;
    }
    // The savepoint lets a list whose later operation fails undo the operations it had already
    // applied. It nests inside the caller's transaction.
    TAV_TRY_STATUS(conn.exec("SAVEPOINT outbox_row"));
    // Each row gathers its keys separately, so keys written by a row that is then rolled back
    // never reach `written`.
    KeySet row_written;
    auto applied = apply_operations(conn, RecordTable::Live, *row.operations, true, &row_written);
    if (applied) {
      TAV_TRY_STATUS(conn.exec("RELEASE outbox_row"));
      if (written) written->insert(row_written.begin(), row_written.end());
      continue;
    }
    // ROLLBACK TO leaves the savepoint open, so RELEASE is still needed to remove it. The row is
    // marked after the rollback; marking it inside the savepoint would undo the mark as well.
    TAV_TRY_STATUS(conn.exec("ROLLBACK TO outbox_row"));
    TAV_TRY_STATUS(conn.exec("RELEASE outbox_row"));
    TAV_TRY_STATUS(outbox::mark_replay_failed(conn, row.mutation_id, applied.error().text(),
                                               time::now_seconds()));
  }
  return {};
}

// Every live row is replaced, so live rows that have no confirmed row disappear until the replay
// writes them again.
Status copy_base_to_live(sqlite::Database& conn) {
  TAV_TRY_STATUS(conn.exec("DELETE FROM canonical_entities"));
  return conn.exec(
      "INSERT INTO canonical_entities(object,id,data,title,description,note,url) "
      "SELECT object,id,data,title,description,note,url FROM canonical_base_entities");
}

// The five stored columns of a live row, compared to find changed rows.
struct RowImage {
  std::string data, title, description, note, url;
  // The defaulted comparison covers all five columns, so a change in any text column counts as a
  // change, not only a change in data.
  bool operator==(const RowImage&) const = default;
};

class LiveRowReader {
 public:
  // One cached statement is reused for every key. read() resets it before binding and again after
  // stepping, so no read cursor stays open while the rebuild writes the table.
  static Result<LiveRowReader> open(sqlite::Database& conn) {
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   conn.prepare_cached("SELECT data,title,description,note,url FROM canonical_entities "
                                "WHERE object=?1 AND id=?2"));
    return LiveRowReader(std::move(st));
  }
  Result<std::optional<RowImage>> read(const EntityKey& key) {
    st_.reset();
    st_.bind(1, key.object).bind(2, key.id);
    TAV_TRY_ASSIGN(bool row, st_.step());
    std::optional<RowImage> out;
    if (row)
      out = RowImage{st_.column_text(0), st_.column_text(1), st_.column_text(2),
                     st_.column_text(3), st_.column_text(4)};
    st_.reset();
    return out;
  }

 private:
  explicit LiveRowReader(sqlite::Statement st) : st_(std::move(st)) {}
  sqlite::Statement st_;
};

// The full rebuild, answering the live rows it changed.
Result<ChangedRows> full_rebuild_with_changes(sqlite::Database& conn,
                                         const std::vector<OutboxRow>& rows) {
  // IF NOT EXISTS keeps the temp table across calls, so the DELETE that follows clears rows left
  // by an earlier call before the new snapshot is taken.
  TAV_TRY_STATUS(conn.exec(
      "CREATE TEMP TABLE IF NOT EXISTS live_before(object,id,data,title,description,note,url)"));
  TAV_TRY_STATUS(conn.exec("DELETE FROM temp.live_before"));
  TAV_TRY_STATUS(conn.exec(
      "INSERT INTO temp.live_before SELECT object,id,data,title,description,note,url "
      "FROM main.canonical_entities"));
  TAV_TRY_STATUS(copy_base_to_live(conn));
  TAV_TRY_STATUS(replay_rows(conn, rows, nullptr));
  // Keys come from both EXCEPT directions, merged by UNION: a removed row appears only in the
  // first, an added row only in the second, and a changed row in both but once after UNION. The
  // LEFT JOIN yields NULL data for an added row, which column_opt_text reports as no previous
  // data.
  TAV_TRY_ASSIGN(
      sqlite::Statement diff,
      conn.prepare("WITH changed(object,id) AS (SELECT object,id FROM (SELECT * FROM "
                   "temp.live_before EXCEPT SELECT object,id,data,title,description,note,url FROM "
                   "main.canonical_entities) UNION SELECT object,id FROM (SELECT object,id,data,"
                   "title,description,note,url FROM main.canonical_entities EXCEPT SELECT * FROM "
                   "temp.live_before)) SELECT c.object, c.id, b.data FROM changed c LEFT JOIN "
                   "temp.live_before b ON b.object=c.object AND b.id=c.id"));
  ChangedRows changed;
  while (true) {
    TAV_TRY_ASSIGN(bool more, diff.step());
    if (!more) break;
    changed.emplace(EntityKey{diff.column_text(0), diff.column_text(1)}, diff.column_opt_text(2));
  }
  // diff is reset before the DELETE so that it no longer reads the temp table it is about to
  // clear.
  diff.reset();
  TAV_TRY_STATUS(conn.exec("DELETE FROM temp.live_before"));
  return changed;
}

}  // namespace

Status replay_outbox(sqlite::Database& conn) {
  TAV_TRY_ASSIGN(std::vector<OutboxRow> rows, read_outbox(conn));
  return replay_rows(conn, rows, nullptr);
}

Status rebuild_live_from_base(sqlite::Database& conn) {
  TAV_TRY_STATUS(copy_base_to_live(conn));
  return replay_outbox(conn);
}

// The scope is `dirty` plus every key that a readable outbox row names. Unreadable rows add
// nothing, because replay never applies them.
Result<ChangedRows> rebuild_live_records(sqlite::Database& conn, const KeySet& dirty) {
  TAV_TRY_ASSIGN(std::vector<OutboxRow> rows, read_outbox(conn));
  KeySet scope = dirty;
  for (const OutboxRow& row : rows) {
    if (!row.operations) continue;
    // A list whose keys cannot be named fails when replayed, so it never
    // leaves a trace and adds nothing to the scope.
    if (auto keys = collect_operation_keys(*row.operations)) scope.insert(keys->begin(), keys->end());
  }

  TAV_TRY_ASSIGN(LiveRowReader reader, LiveRowReader::open(conn));
  // The before images are read before any write, so the later comparison sees the live table as
  // the caller left it.
  std::map<EntityKey, std::optional<RowImage>> before;
  for (const EntityKey& key : scope) {
    TAV_TRY_ASSIGN(std::optional<RowImage> image, reader.read(key));
    before.emplace(key, std::move(image));
  }

  TAV_TRY_STATUS(conn.exec("SAVEPOINT keyed_rebuild"));
  auto attempt = [&]() -> Result<bool> {
    TAV_TRY_ASSIGN(sqlite::Statement drop,
                   conn.prepare_cached("DELETE FROM canonical_entities WHERE object=?1 AND id=?2"));
    TAV_TRY_ASSIGN(sqlite::Statement restore,
                   conn.prepare_cached("INSERT INTO canonical_entities(object,id,data,title,description,"
                                "note,url) SELECT object,id,data,title,description,note,url FROM "
                                "canonical_base_entities WHERE object=?1 AND id=?2"));
    // Each scoped key is deleted and then copied back from the confirmed copy. A key with no
    // confirmed row stays absent unless the replay writes it.
    for (const EntityKey& key : scope) {
      drop.reset();
      drop.bind(1, key.object).bind(2, key.id);
      TAV_TRY_STATUS(drop.run());
      restore.reset();
      restore.bind(1, key.object).bind(2, key.id);
      TAV_TRY_STATUS(restore.run());
    }
    KeySet written;
    TAV_TRY_STATUS(replay_rows(conn, rows, &written));
    // std::includes requires both sets to iterate in the same sorted order. Returning false means
    // the replay wrote a key the restore did not reset, so the keyed result cannot be trusted.
    return std::includes(scope.begin(), scope.end(), written.begin(), written.end());
  };
  auto contained = attempt();
  // Rolling back also undoes any replay-failure marks made inside the attempt. The full rebuild
  // replays the same rows and marks them again. An error is returned only after the savepoint has
  // been cleared.
  if (!contained || !*contained) {
    TAV_TRY_STATUS(conn.exec("ROLLBACK TO keyed_rebuild"));
    TAV_TRY_STATUS(conn.exec("RELEASE keyed_rebuild"));
    if (!contained) return std::unexpected(contained.error());
    return full_rebuild_with_changes(conn, rows);
  }
  TAV_TRY_STATUS(conn.exec("RELEASE keyed_rebuild"));

  ChangedRows changed;
  // Only keys in the scope are compared, because the keyed path leaves every other row untouched.
  // The before data is moved out because each image is read only once.
  for (auto& [key, image] : before) {
    TAV_TRY_ASSIGN(std::optional<RowImage> now, reader.read(key));
    if (now == image) continue;
    changed.emplace(key, image ? std::optional<std::string>(std::move(image->data)) : std::nullopt);
  }
  return changed;
}

}  // namespace tavrenlok::mutations
