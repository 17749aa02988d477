// After any sequence of local changes, undo and redo and server batches:
// the query index equals a fresh bootstrap over the resulting records, the
// live table equals the full rebuild, and the full-text rows mirror the
// live rows under their document ids.
#include "mutations/index_refresh.h"

#include <gtest/gtest.h>

#include <random>

#include "cloud_data/lazy_materialization.h"
#include "mutations/history_action.h"
#include "mutations/mutate.h"
#include "mutations/outbox_replay.h"
#include "mutations/server_batch.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;
using json::Json;

// Each seed value drives its own reproducible random sequence of local changes, bulk changes, undo
// and redo, and server batches. After every step the installed index is checked against a fresh
// bootstrap.
class IndexUpkeep : public fixture::LibraryTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  std::mt19937 rng{GetParam()};
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  // Ids come from eight per prefix, for example "b0" to "b7". Creates, deletes and server upserts
  // therefore keep landing on the same few records.
  std::string id_of(const char* prefix) { return prefix + std::to_string(pick(8)); }

  // The fields vary in presence and type so sort orders and lazy fields see mixed input. For
  // example, rating is sometimes the text "five" instead of a number, and note is sometimes an
  // object.
  Json random_record(const std::string& object, const std::string& id) {
    Json r = {{"_id", id}, {"createdAt", "2026-0" + std::to_string(1 + pick(9)) + "-01T00:00:00Z"}};
    if (object == "bookmarks") {
      r["title"] = std::string("Title ") + "abcdefgh"[pick(8)];
      r["tags"] = Json::array({std::string("tag") + std::to_string(pick(3))});
      r["rating"] = pick(3) ? Json(pick(5)) : Json("five");
      r["parent"] = id_of("c");
      if (pick(3) == 0) {
        r["objectType"] = "highlight";
        if (pick(2)) r["bookmarkId"] = id_of("b"); else r.erase("bookmarkId");
      }
      if (pick(4) == 0) r["color"] = "#ff0000";
      if (pick(2)) r["dueDate"] = "2026-0" + std::to_string(1 + pick(9)) + "-02T00:00:00Z";
      if (pick(2)) r["author"] = std::string("Author ") + "pq"[pick(2)];
      r["note"] = pick(2) ? Json("a note") : Json({{"rich", true}});
    } else if (object == "backlinks") {
      r["targetId"] = id_of("b");
      r["sourceId"] = id_of("b");
      if (pick(2)) r["isDeleted"] = pick(2) == 0;
    } else if (object == "log_book") {
      r["bookmarkId"] = id_of("b");
      r["time"] = "2026-0" + std::to_string(1 + pick(9)) + "-03T00:00:00Z";
      if (pick(2)) r["tags"] = Json::array({std::string("tag") + std::to_string(pick(3))});
      if (pick(2)) r["color"] = pick(2) ? "#00ff00" : "#0000ff";
    } else if (object == "annotations") {
      r["targetId"] = id_of("b");
      if (pick(2)) r["isDeleted"] = pick(2) == 0;
    } else {
      r["name"] = std::string("Name ") + "xyz"[pick(3)];
    }
    return r;
  }
  // "bookmarks" is listed twice, so it is picked two times in eight. "highlights" is stored under
  // "bookmarks" by the callers.
  const char* random_object() {
    const char* objects[] = {"bookmarks",   "bookmarks", "highlights", "tags",
                             "collections", "backlinks", "log_book",   "annotations"};
    return objects[pick(8)];
  }
  const char* prefix_of(const std::string& object) {
    if (object == "tags") return "t";
    if (object == "collections") return "c";
    if (object == "backlinks") return "l";
    if (object == "log_book") return "g";
    if (object == "annotations") return "a";
    return "b";
  }

  void local_step() {
    const std::string object = random_object();
    const std::string stored = object == "highlights" ? "bookmarks" : object;
    const std::string id = id_of(prefix_of(stored));
    // The request starts with an empty operation and null data, and its last member is true one
    // time in four. Case 3 below keeps the empty operation and only switches the object to
    // settings.
    MutationRequest r{object, "", Json(), pick(4) == 0};
    switch (pick(5)) {
      case 0:
        r.operation = "create";
        r.data = random_record(stored, id);
        break;
      case 1:
        r.operation = "delete";
        r.data = {{"_id", id}};
        break;
      case 2:
        r.operation = "update";
        r.data = {{"_id", id},
                  {"arrayOperation", {{"field", "tags"}, {"action", pick(2) ? "add" : "remove"},
                                      {"values", {std::string("tag") + std::to_string(pick(3))}}}}};
        break;
      case 3:
        r.object = "settings";
        r.data = {{"key", "k" + std::to_string(pick(2))}, {"value", {{"v", pick(3)}}}};
        break;
      default: {
        r.operation = "update";
        // A full-record update reuses a random record without createdAt, so the update can add,
        // drop or retype fields.
        Json rec = random_record(stored, id);
        rec.erase("createdAt");
        r.data = rec;
      }
    }
    // Refusals (records that are not there) are part of the sequence too.
    if (mutate(db(), "main", r, windows)) ++committed_;
  }

  void bulk_step() {
    // The bulk request updates the rating two times in three and deletes otherwise. It names one
    // to four bookmark ids, which may repeat.
    BulkMutationRequest r{"bookmarks", pick(3) ? "update" : "delete", {}, Json{{"rating", pick(5)}}, false};
    for (int i = pick(4); i >= 0; --i) r.entity_ids.push_back(id_of("b"));
    if (mutate_bulk(db(), r)) ++committed_;
  }

  void server_step() {
    Json changes = Json::array();
    const std::string object = random_object();
    const std::string stored = object == "highlights" ? "bookmarks" : object;
    if (pick(2)) {
      changes.push_back({{"kind", "upsert"}, {"object", object},
                         {"records", {random_record(stored, id_of(prefix_of(stored)))}}});
    } else {
      changes.push_back({{"kind", "delete"}, {"object", object}, {"ids", {id_of(prefix_of(stored))}}});
    }
    // The sequence number is advanced before sending and taken back on refusal, so the next packet
    // reuses it. The epoch "E" matches the metadata the test seeds.
    Json packet = {{"seq", ++seq_}, {"epoch", "E"}, {"changes", changes}};
    // Sometimes the packet confirms the oldest queued change.
    if (pick(2)) {
      // The read falls back to an empty string when the statement fails or the outbox is empty. In
      // either case the packet carries no mutationId.
      const std::string oldest = with_conn([](sqlite::Database& c) -> std::string {
        auto st = c.prepare("SELECT mutation_id FROM mutation_outbox ORDER BY client_seq LIMIT 1");
        if (!st) return {};
        auto row = st->step();
        return (row && *row) ? st->column_text(0) : std::string();
      });
      if (!oldest.empty()) packet["mutationId"] = oldest;
    }
    auto r = apply_sync_packets(db(), {packet});
    if (r) {
      ++batches_;
    } else {
      --seq_;
    }
  }

  // Fields a query materializes lazily, on every projected object (the
  // other objects are materialized whole); some are eager on another
  // object, so a re-indexed document must not take them for eager here.
  const std::vector<std::pair<std::string, std::vector<std::string>>> lazy_fields_ = {
      {"bookmarks", {"author", "dueDate"}},
      {"log_book", {"color", "tags"}},
      {"annotations", {"isDeleted"}},
      {"backlinks", {"isDeleted"}},
  };
  // The same materializations are applied here to the installed index and in check to the fresh
  // one, so the two describe() texts stay comparable.
  void materialize_lazy_fields() {
    with_conn([&](sqlite::Database& c) {
      for (const auto& [object, fields] : lazy_fields_) {
        auto done = cloud_data::materialize_fields(c, db().query_index, object, fields);
        ASSERT_TRUE(done.has_value()) << done.error().text();
      }
    });
  }

  void check(int step) {
    // The installed index against a fresh bootstrap plus the same lazy
    // materializations.
    auto [index, fresh] = with_conn([&](sqlite::Database& c) {
      auto built = cloud_data::bootstrap_query_index(c);
      EXPECT_TRUE(built.has_value());
      // The fresh index is wrapped in the same lock type as the installed one, because
      // materialize_fields takes that wrapper.
      PoisonableSharedMutex<query_engine::QueryIndex> fresh_index(std::move(*built));
      for (const auto& [object, fields] : lazy_fields_)
        EXPECT_TRUE(cloud_data::materialize_fields(c, fresh_index, object, fields).has_value());
      auto installed = db().query_index.read();
      EXPECT_TRUE(installed.has_value());
      return std::make_pair((*installed)->describe(), (*fresh_index.read())->describe());
    });
    ASSERT_EQ(index, fresh) << "step " << step;
    with_conn([&](sqlite::Database& c) {
      const auto live = fixture::table_rows(c, RecordTable::Live);
      // The full rebuild runs inside a savepoint and is rolled back after its rows are read.
      // RELEASE then closes the savepoint, so check leaves the live table as the steps made it.
      ASSERT_TRUE(c.exec("SAVEPOINT full").has_value());
      ASSERT_TRUE(rebuild_live_from_base(c).has_value());
      const auto full = fixture::table_rows(c, RecordTable::Live);
      ASSERT_TRUE(c.exec("ROLLBACK TO full").has_value());
      ASSERT_TRUE(c.exec("RELEASE full").has_value());
      ASSERT_EQ(live, full) << "step " << step;
      // Full-text rows: one per live record, under its document id.
      EXPECT_EQ(fixture::count(c, "SELECT COUNT(*) FROM canonical_fts f JOIN canonical_doc_ids d "
                                  "ON d.doc_id=f.rowid JOIN canonical_entities e ON e.object=d.object "
                                  "AND e.id=d.id WHERE f.entity_id=e.id AND f.object=e.object AND "
                                  "f.title=e.title AND f.description=e.description AND f.note=e.note "
                                  "AND f.url=e.url"),
                fixture::count(c, "SELECT COUNT(*) FROM canonical_entities"))
          << "step " << step;
      EXPECT_EQ(fixture::count(c, "SELECT COUNT(*) FROM canonical_fts"),
                fixture::count(c, "SELECT COUNT(*) FROM canonical_entities"))
          << "step " << step;
    });
  }

  platform::memory::MemoryWindowShell windows;
  int64_t seq_ = 0;
  int committed_ = 0, batches_ = 0;
};

TEST_P(IndexUpkeep, EqualsAFreshBootstrapAfterAnySequence) {
  // The epoch "E" and a last applied id of 0 are the values the packets of server_step continue
  // from, starting at seq 1.
  with_conn([](sqlite::Database& c) {
    ASSERT_TRUE(c.exec("INSERT INTO canonical_metadata(key,value) VALUES ('sync_epoch','E'),"
                       "('last_applied_sync_id','0')")
                    .has_value());
  });
  // The eight bookmarks cover every id that id_of("b") can produce. The other objects get four ids
  // each, half their range, so some creates hit ids that do not exist yet.
  for (int i = 0; i < 8; ++i) {
    seed_records("bookmarks", {json::write_value(random_record("bookmarks", "b" + std::to_string(i))).c_str()});
  }
  for (const char* object : {"log_book", "annotations", "backlinks"}) {
    for (int i = 0; i < 4; ++i) {
      std::string id = prefix_of(object) + std::to_string(i);
      seed_records(object, {json::write_value(random_record(object, id)).c_str()});
    }
  }
  // This initial materialization is the counterpart of the one check applies to each fresh
  // bootstrap.
  materialize_lazy_fields();
  for (int step = 0; step < 60; ++step) {
    switch (pick(6)) {
      case 0: case 1: local_step(); break;
      case 2: bulk_step(); break;
      // The result is ignored, so an undo or redo with nothing to act on is just another step.
      case 3: (void)history_action(db(), pick(2) ? "undo" : "redo"); break;
      default: server_step();
    }
    check(step);
    // The loop stops at the first failing step so its number is the one reported.
    if (HasFatalFailure()) return;
  }
  // These thresholds confirm that the sequence really committed changes and applied batches,
  // rather than only being refused.
  EXPECT_GT(committed_, 10);
  EXPECT_GT(batches_, 10);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexUpkeep, ::testing::Values(11u, 12u, 13u, 14u));

}  // namespace
}  // namespace tavrenlok::mutations
