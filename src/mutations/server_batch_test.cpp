// Server batch apply: cursor rules, confirmations, the rebuilt live
// records and their events; the sync cursor reader.
#include "mutations/server_batch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mutations/mutate.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;
using json::Json;

// Every test starts with tags t1 and t2 in the library, epoch "E" and cursor 5.
class Batch : public fixture::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    seed_records("tags", {R"({"_id":"t1","name":"one"})", R"({"_id":"t2","name":"two"})"});
    set_meta("sync_epoch", "E");
    set_meta("last_applied_sync_id", "5");
  }
  // INSERT OR REPLACE lets a test overwrite a metadata value that is already set.
  void set_meta(const char* key, const char* value) {
    with_conn([&](sqlite::Database& c) {
      auto st = c.prepare("INSERT OR REPLACE INTO canonical_metadata(key,value) VALUES (?1,?2)");
      st->bind(1, key).bind(2, value);
      ASSERT_TRUE(st->run().has_value());
    });
  }
  std::string meta(const char* key) {
    // The key is spliced into the SQL, so only fixed literal keys are passed in.
    return text_sql(std::string("SELECT value FROM canonical_metadata WHERE key='") + key + "'");
  }
  Result<std::vector<EntityEvent>> apply(std::vector<Json> packets) {
    return apply_sync_packets(db(), packets);
  }
  // By default a packet has no changes and carries the fixture's epoch "E".
  static Json packet(int64_t seq, const char* changes = "[]", const char* epoch = "E") {
    return Json{{"seq", seq}, {"epoch", epoch}, {"changes", j(changes)}};
  }
  // Queues a local tags update through mutate and returns the mutationId from the reply; a packet
  // can carry that id to confirm the change.
  std::string local_change(const char* data) {
    MutationRequest r{"tags", "update", j(data), false};
    auto reply = mutate(db(), "main", r, windows);
    EXPECT_TRUE(reply.has_value());
    return j(reply->text.c_str())["mutationId"];
  }
  platform::memory::MemoryWindowShell windows;
};

// The cases run in order on one database, each starting from the cursor the previous case left. A
// failed batch leaves the cursor unchanged because nothing commits.
TEST_F(Batch, CursorRules) {
  struct Case {
    std::vector<Json> packets;
    const char* error;  // nullptr: success
    const char* cursor_after;
  } cases[] = {
      {{packet(6), packet(7), packet(9)}, "SYNC_GAP:7:9", "5"},
      {{packet(3, "[]", "F")}, "SYNC_EPOCH_MISMATCH", "5"},
      {{packet(3)}, nullptr, "5"},
      {{Json{{"epoch", "E"}}}, nullptr, "5"},  // no seq reads as 0: skipped
      {{packet(6), packet(6), packet(7)}, nullptr, "7"},
      {{packet(8, R"([{"kind":"patch","object":"tags","ids":["nope"],"patch":{}}])")},
       "Local tags record not found: nope", "7"},
      {{packet(8, R"({"not":"a list"})")}, "Operations must be an array", "7"},
      {{Json{{"seq", 8}, {"epoch", "E"}}}, nullptr, "8"},  // no changes: still advances
  };
  // Counts the successful batches, since each one raises the stored revision by one even when all
  // its packets were skipped.
  int64_t revision = 0;
  for (auto& c : cases) {
    auto r = apply(c.packets);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      ++revision;
    }
    EXPECT_EQ(meta("last_applied_sync_id"), c.cursor_after);
    if (!c.error) {
      // sync_head_sequence is checked only after a success, where it must equal the new cursor.
      EXPECT_EQ(meta("sync_head_sequence"), c.cursor_after);
    }
    EXPECT_EQ(count_sql("SELECT COALESCE((SELECT value FROM canonical_metadata WHERE key='revision'),0)"),
              revision);
  }
  // The empty batch returns no events and leaves the revision as it was.
  EXPECT_TRUE(apply({}).value().empty());
  EXPECT_EQ(count_sql("SELECT value FROM canonical_metadata WHERE key='revision'"), revision);
}

// Each case pairs a seq value with the number packet_seq reads from it, covering the signed range
// edge, floats, strings and null.
TEST_F(Batch, PacketFieldsAsRead) {
  struct Case {
    Json seq;
    int64_t read;
  } cases[] = {{Json(7), 7}, {Json(-3), -3}, {Json(uint64_t{9223372036854775807u}), 9223372036854775807},
               {Json(uint64_t{9223372036854775808u}), 0}, {Json(7.0), 0}, {Json("7"), 0}, {Json(), 0}};
  for (auto& c : cases) EXPECT_EQ(packet_seq(Json{{"seq", c.seq}}), c.read) << c.seq.dump();
  // A packet that is not an object has no seq and reads as 0.
  EXPECT_EQ(packet_seq(Json::array({7})), 0);
}

// The delete in packet 6 is undone because packet 8 fails the gap check in the same batch.
TEST_F(Batch, AGapRollsBackEarlierPackets) {
  auto r = apply({packet(6, R"([{"kind":"delete","object":"tags","ids":["t1"]}])"), packet(8)});
  EXPECT_EQ(r.error().text(), "SYNC_GAP:6:8");
  EXPECT_TRUE(live("tags", "t1").has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_base_entities WHERE id='t1'"), 1);
}

TEST_F(Batch, ConfirmationsAndPendingChanges) {
  // Only t1's change is confirmed; t2's local change stays queued.
  const std::string confirmed = local_change(R"({"_id":"t1","name":"mine"})");
  local_change(R"({"_id":"t2","name":"later"})");
  // Another device renamed t2 meanwhile; the service confirms our t1 change.
  Json confirm = packet(6, R"([{"kind":"patch","object":"tags","ids":["t1"],"patch":{"name":"mine"}}])");
  confirm["mutationId"] = confirmed;
  auto r = apply({confirm, packet(7, R"([{"kind":"patch","object":"tags","ids":["t2"],"patch":{"name":"theirs","x":1}}])")});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Only the t2 outbox row is left.
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 1);
  // The pending change stays on top of the confirmed copy.
  EXPECT_EQ(*live("tags", "t2"), j(R"({"_id":"t2","name":"later","x":1})"));
  EXPECT_EQ(text_sql("SELECT data FROM canonical_base_entities WHERE id='t2'"),
            R"({"_id":"t2","name":"theirs","x":1})");
  EXPECT_EQ(*live("tags", "t1"), j(R"({"_id":"t1","name":"mine"})"));
  // One event per named key. Each previousState is the live data before the batch, which for t2
  // already held the local name.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(serialize_entity_events(*r),
            R"([{"type":"ENTITY_UPDATED","payload":{"data":{"_id":"t1","name":"mine"},"entityId":"t1","object":"tags","previousState":{"_id":"t1","name":"mine"}}},)"
            R"({"type":"ENTITY_UPDATED","payload":{"data":{"_id":"t2","name":"later","x":1},"entityId":"t2","object":"tags","previousState":{"_id":"t2","name":"later"}}}])");
  // The query index after the batch must match one built fresh from the data.
  auto [index, fresh] = index_and_fresh_bootstrap();
  EXPECT_EQ(index, fresh);
  EXPECT_EQ(text_sql("SELECT f.title||'/'||f.entity_id FROM canonical_fts f JOIN canonical_doc_ids d "
                     "ON d.doc_id=f.rowid WHERE d.id='t2'"),
            "/t2");
}

TEST_F(Batch, ARewrittenConfirmationRefreshesWhatItChanged) {
  const std::string mine = local_change(R"({"_id":"t1","name":"mine"})");
  // The service confirms our change but applies something else (to t2).
  Json confirm = packet(6, R"([{"kind":"patch","object":"tags","ids":["t2"],"patch":{"name":"server"}}])");
  // The packet confirms the t1 change, yet its operations touch only t2.
  confirm["mutationId"] = mine;
  auto r = apply({confirm});
  ASSERT_TRUE(r.has_value());
  // t1 returns to the confirmed copy: it is refreshed and reported too.
  EXPECT_EQ(*live("tags", "t1"), j(R"({"_id":"t1","name":"one"})"));
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].payload["entityId"], "t1");
  EXPECT_EQ((*r)[0].payload["previousState"]["name"], "mine");
  auto [index, fresh] = index_and_fresh_bootstrap();
  EXPECT_EQ(index, fresh);
}

TEST_F(Batch, TwoPacketsOnOneRecordCompareWithTheFirstBeforeImage) {
  auto r = apply({packet(6, R"([{"kind":"patch","object":"tags","ids":["t1"],"patch":{"n":1}}])"),
                  packet(7, R"([{"kind":"delete","object":"tags","ids":["t1"]},
                                {"kind":"create","object":"collections","records":[{"_id":"c"}]},
                                {"kind":"setting","key":"ui","value":{"a":1}}])")});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Three events come back: one for the deleted tag, one for the created collection and one for
  // the setting.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].type, "ENTITY_CREATED");
  EXPECT_EQ((*r)[1].type, "ENTITY_DELETED");
  // The deleted t1 reports its state before the batch, not the n:1 state that packet 6 left.
  EXPECT_EQ((*r)[1].payload["previousState"], j(R"({"_id":"t1","name":"one"})"));
  EXPECT_EQ((*r)[2].type, "SETTINGS_UPDATE");
  // A mutation id that is not text removes nothing.
  local_change(R"({"_id":"t2","name":"z"})");
  Json odd = packet(8);
  // A numeric mutationId does not match the queued row, so the row stays.
  odd["mutationId"] = 5;
  ASSERT_TRUE(apply({odd}).has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 1);
}

TEST_F(Batch, StrictOnTheConfirmedCopyLenientInTheReplay) {
  // A local patch of t1 stays queued while the service deletes t1.
  local_change(R"({"_id":"t1","name":"mine"})");
  // The service deletes t1 while a local patch of t1 is still queued. The batch succeeds, t1 is
  // gone from the live records, and the patch stays in the outbox.
  auto r = apply({packet(6, R"([{"kind":"delete","object":"tags","ids":["t1"]}])")});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_FALSE(live("tags", "t1").has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 1);
}

// Checks the cursor reader: values read as stored, non-numeric values read as 0, a leading plus is
// accepted, and with the epoch deleted it gives none while apply fails with SYNC_CURSOR_MISSING.
TEST_F(Batch, CursorReader) {
  EXPECT_EQ(read_sync_cursor(db()).value(), (SyncCursor{"E", 5}));
  set_meta("last_applied_sync_id", "abc");
  EXPECT_EQ(read_sync_cursor(db()).value(), (SyncCursor{"E", 0}));
  set_meta("last_applied_sync_id", "+12");
  EXPECT_EQ(read_sync_cursor(db()).value(), (SyncCursor{"E", 12}));
  with_conn([](sqlite::Database& c) {
    ASSERT_TRUE(c.exec("DELETE FROM canonical_metadata WHERE key='sync_epoch'").has_value());
  });
  EXPECT_FALSE(read_sync_cursor(db()).value().has_value());
  EXPECT_EQ(apply({packet(6)}).error().text(), "SYNC_CURSOR_MISSING");
}


// A queued change that can no longer be replayed never stops the service's
// packets from being applied: the row is marked and passed over, and the
// cursor moves on, batch after batch.
TEST_F(Batch, ABadOutboxRowNeverWedgesTheBatches) {
  // Queues one good change, then adds a row whose operations text cannot be parsed and a row with
  // an unknown operation kind.
  local_change(R"({"_id":"t2","name":"mine"})");
  with_conn([](sqlite::Database& c) {
    ASSERT_TRUE(c.exec("INSERT INTO mutation_outbox(mutation_id,client_seq,operations,status,created_at,"
                       "updated_at) VALUES ('torn',50,'[{\"kind\":','pending',1,1),"
                       "('odd',51,'[{\"kind\":\"frob\",\"object\":\"tags\"}]','pending',1,1)")
                    .has_value());
  });
  // Two batches in a row both succeed and each advances the cursor, despite the bad rows.
  for (int64_t seq : {6, 7}) {
    auto r = apply({packet(seq, R"([{"kind":"patch","object":"tags","ids":["t1"],"patch":{"n":1}}])")});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(meta("last_applied_sync_id"), std::to_string(seq));
  }
  // Listed in client_seq order, the good row stays pending with no error, while the other two are
  // marked error with a message.
  EXPECT_EQ(text_sql("SELECT group_concat(mutation_id||':'||status||':'||(error_message IS NOT NULL),' ') "
                     "FROM (SELECT * FROM mutation_outbox ORDER BY client_seq)"),
            text_sql("SELECT mutation_id FROM mutation_outbox WHERE client_seq=1") +
                ":pending:0 torn:error:1 odd:error:1");
  EXPECT_EQ(text_sql("SELECT error_message FROM mutation_outbox WHERE mutation_id='odd'"),
            "Unsupported operation kind: frob");
  // The good row is still replayed on top of the confirmed copy.
  EXPECT_EQ(*live("tags", "t2"), j(R"({"_id":"t2","name":"mine"})"));
  EXPECT_EQ(*live("tags", "t1"), j(R"({"_id":"t1","name":"one","n":1})"));
}

// A committed batch is answered with its events even when the index cannot
// follow it; the index is rebuilt whole instead.
TEST_F(Batch, ACommittedBatchIsAnsweredWhenTheIndexFails) {
  with_conn([](sqlite::Database& c) {
    // Records doc id 5000000000 for tags/huge. Creating "huge" below then makes the after-commit
    // index update fail, as the stderr check confirms.
    ASSERT_TRUE(c.exec("INSERT INTO canonical_doc_ids(doc_id,object,id) VALUES (5000000000,'tags','huge')")
                    .has_value());
  });
  ::testing::internal::CaptureStderr();
  auto r = apply({packet(6, R"([{"kind":"create","object":"tags","records":[{"_id":"huge"}]},
                               {"kind":"patch","object":"tags","ids":["t1"],"patch":{"n":1}}])")});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->size(), 2u);
  // The index failure is only written to stderr; the batch is still answered and committed.
  EXPECT_NE(err.find("query index update after a committed change failed"), std::string::npos) << err;
  EXPECT_EQ(meta("last_applied_sync_id"), "6");
  EXPECT_TRUE(live("tags", "huge").has_value());

  // A poisoned index lock: the same.
  try {
    auto guard = db().query_index.write();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  ::testing::internal::CaptureStderr();
  // Even with the poisoned lock, the delete commits, the cursor moves to 7 and the events come
  // back.
  auto again = apply({packet(7, R"([{"kind":"delete","object":"tags","ids":["t2"]}])")});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(meta("last_applied_sync_id"), "7");
  EXPECT_FALSE(live("tags", "t2").has_value());
}

}  // namespace
}  // namespace tavrenlok::mutations
