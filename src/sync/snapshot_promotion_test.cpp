// Snapshot promotion: staged rows become both copies, the outbox is
// replayed (accepted changes dropped), metadata and index follow.
#include "sync/snapshot_promotion.h"

#include <gtest/gtest.h>

#include "mutations/mutate.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::sync {
namespace {

using namespace mutations;

using fixture::j;

class Promotion : public fixture::LibraryTest {
 protected:
  void SetUp() override {
    // The confirmed copy starts with only "old" (the failure test checks this), while staging gets
    // t1 and t2, so promotion must replace one row with two.
    LibraryTest::SetUp();
    seed_records("tags", {R"({"_id":"old","name":"gone soon"})"});
    stage(R"({"_id":"t1","name":"snap"})");
    stage(R"({"_id":"t2","name":"snap2"})");
  }
  // Each record is written to the live table first and then copied with SELECT *, so staging gets
  // the row in its stored form. INSERT OR REPLACE lets a later call rewrite ids already staged,
  // and id<>'old' keeps the seeded row out of staging.
  void stage(const char* record) {
    with_conn([&](sqlite::Database& c) {
      ASSERT_TRUE(upsert_record(c, RecordTable::Live, "tags", j(record)).has_value());
      ASSERT_TRUE(c.exec("INSERT OR REPLACE INTO canonical_entities_staging SELECT * FROM "
                         "canonical_entities WHERE object='tags' AND id<>'old'")
                      .has_value());
    });
  }
  void outbox_row(const char* id, int seq, const char* status, const char* ops) {
    with_conn([&](sqlite::Database& c) {
      // Status and operations text go in exactly as given, so a test can plant any outbox state,
      // including operations that do not parse.
      auto st = c.prepare("INSERT INTO mutation_outbox(mutation_id,client_seq,operations,status,"
                          "created_at,updated_at) VALUES (?1,?2,?3,?4,1,1)");
      st->bind(1, id).bind(2, seq).bind(3, ops).bind(4, status);
      ASSERT_TRUE(st->run().has_value());
    });
  }
  // The live table's indexes, by name and definition.
  std::string live_indexes() {
    // Uses the same filter as copy_confirmed_to_live (named indexes with a definition, by name),
    // so a before/after comparison shows any index lost or changed by the drop and rebuild.
    return text_sql("SELECT group_concat(name || ':' || sql, ';') FROM (SELECT name, sql FROM sqlite_schema "
                    "WHERE type = 'index' AND tbl_name = 'canonical_entities' AND sql IS NOT NULL ORDER BY name)");
  }
  // The record tables' declared shapes: each one's columns (name, type,
  // not null, default, key position) and its indexes with their columns.
  std::string table_shapes() {
    std::string out;
    for (const char* table : {"canonical_entities", "canonical_base_entities", "canonical_entities_staging"}) {
      out += table;
      out += "{" + text_sql(std::string("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                                        "ifnull(dflt_value, '-') || ' ' || pk, ', ') FROM pragma_table_info('") +
                            table + "')");
      out += "}[" + text_sql(std::string("SELECT group_concat(l.name || ' ' || l.\"unique\" || ' ' || l.origin || "
                                         "'(' || (SELECT group_concat(ifnull(i.name, '?') || ' ' || i.coll || ' ' || "
                                         "i.desc) FROM pragma_index_xinfo(l.name) i WHERE i.key) || ')', '; ') FROM "
                                         "(SELECT * FROM pragma_index_list('") +
                             table + "') ORDER BY name) l") +
             "]\n";
    }
    return out;
  }
  std::string meta(const char* key) {
    return text_sql(std::string("SELECT value FROM canonical_metadata WHERE key='") + key + "'");
  }
};

TEST_F(Promotion, StagedRowsBecomeTheLibrary) {
  // "accepted" awaits its packet, so it is dropped without being replayed. That is why t1 keeps
  // "snap" rather than "accepted".
  outbox_row("accepted", 5, "awaiting-packet",
             R"([{"kind":"patch","object":"tags","ids":["t1"],"patch":{"name":"accepted"}}])");
  // This pending patch is replayed on top of the snapshot, so live t2 becomes "mine" while the
  // confirmed copy keeps "snap2".
  outbox_row("pending", 7, "pending",
             R"([{"kind":"patch","object":"tags","ids":["t2"],"patch":{"name":"mine"}}])");
  // The patch names an id that is absent, but t1 still gets "e":1 and the row stays at status
  // error.
  outbox_row("errored", 8, "error",
             R"([{"kind":"patch","object":"tags","ids":["t1","absent"],"patch":{"e":1}}])");
  // Operations that cannot be parsed end with status error rather than failing the promotion.
  outbox_row("unreadable", 9, "pending", "[{");
  with_conn([](sqlite::Database& c) {
    ASSERT_TRUE(c.exec("INSERT INTO canonical_metadata(key,value) VALUES ('revision','41')").has_value());
  });
  const std::string indexes = live_indexes();
  ASSERT_FALSE(indexes.empty());
  const std::string shapes = table_shapes();
  auto manifest = promote_snapshot(db(), "epoch-2", 120);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().text();
  // 41 + 1: the stored revision is incremented.
  EXPECT_EQ(manifest->revision, 42);
  // Two tags: t1 and t2 from staging; "old" is gone.
  EXPECT_EQ(manifest->counts.at("tags"), 2);
  EXPECT_EQ(live_indexes(), indexes);
  // The staging table took the confirmed copy's place and a new one was
  // made: every table keeps its declared columns, key and indexes.
  EXPECT_EQ(table_shapes(), shapes);
  // The schema holds no trigger after promotion.
  EXPECT_EQ(text_sql("SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE type = 'trigger')"),
            "");
  EXPECT_EQ(text_sql("PRAGMA integrity_check"), "ok");

  EXPECT_FALSE(live("tags", "old").has_value());
  EXPECT_EQ(*live("tags", "t1"), j(R"({"_id":"t1","name":"snap","e":1})"));
  EXPECT_EQ(*live("tags", "t2"), j(R"({"_id":"t2","name":"mine"})"));
  EXPECT_EQ(text_sql("SELECT group_concat(data) FROM (SELECT data FROM canonical_base_entities ORDER BY id)"),
            R"({"_id":"t1","name":"snap"},{"_id":"t2","name":"snap2"})");
  EXPECT_EQ(text_sql("SELECT group_concat(mutation_id||':'||status) FROM (SELECT * FROM "
                     "mutation_outbox ORDER BY client_seq)"),
            "pending:pending,errored:error,unreadable:error");
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging"), 0);
  EXPECT_EQ(meta("sync_epoch"), "epoch-2");
  EXPECT_EQ(meta("sync_head_sequence"), "120");
  EXPECT_EQ(meta("last_applied_sync_id"), "120");
  EXPECT_EQ(meta("fts_dirty"), "1");
  // Ten digits, the length of a current Unix time in seconds.
  EXPECT_EQ(meta("last_refreshed_at").size(), 10u);
  // The index that was swapped in must equal one built fresh from the promoted database.
  auto [index, fresh] = index_and_fresh_bootstrap();
  EXPECT_EQ(index, fresh);
  auto reader = db().query_index.read();
  EXPECT_TRUE((*reader)->doc_id_of("tags", "t2").has_value());
  EXPECT_FALSE((*reader)->doc_id_of("tags", "old").has_value());
}

TEST_F(Promotion, RevisionStartsAtOne) {
  // A missing revision and one that is not an integer both restart the count at 1.
  for (const char* stored : {"", "x"}) {
    with_conn([&](sqlite::Database& c) {
      ASSERT_TRUE(c.exec("DELETE FROM canonical_metadata WHERE key='revision'").has_value());
      // An empty entry stands for no revision row at all.
      if (*stored) {
        ASSERT_TRUE(c.exec(std::string("INSERT INTO canonical_metadata VALUES ('revision','") +
                           stored + "')")
                        .has_value());
      }
    });
    stage(R"({"_id":"t3"})");
    ASSERT_TRUE(promote_snapshot(db(), "e", 1).has_value());
    EXPECT_EQ(meta("revision"), "1");
  }
}

// The failure comes after the staging table took the confirmed copy's
// place, while the live copy is being made.
TEST_F(Promotion, AFailureLeavesEverythingAsItWas) {
  const std::string indexes = live_indexes();
  const std::string shapes = table_shapes();
  // The trigger aborts the first insert into the live table. That insert happens in
  // copy_confirmed_to_live, after the staging table was renamed to the confirmed one. Being a TEMP
  // trigger, it is absent from main's sqlite_schema, so the shape and index comparisons are
  // unaffected.
  with_conn([](sqlite::Database& c) {
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.canonical_entities "
                       "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END")
                    .has_value());
  });
  auto r = promote_snapshot(db(), "e", 9);
  EXPECT_EQ(r.error().text(), "disk trouble");
  // Rollback undid the drop and rename: staging still holds t1 and t2, and the confirmed copy
  // still holds only "old".
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging"), 2);
  EXPECT_TRUE(live("tags", "old").has_value());
  EXPECT_EQ(text_sql("SELECT group_concat(id) FROM canonical_base_entities"), "old");
  // No metadata from the failed run survives.
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_metadata WHERE key='sync_epoch'"), 0);
  EXPECT_EQ(live_indexes(), indexes);
  EXPECT_EQ(table_shapes(), shapes);
  EXPECT_EQ(text_sql("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace tavrenlok::sync
