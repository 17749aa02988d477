// The change transaction: outbox row, counters, rollback, crash safety,
// history, and a committed change under a failing index.
#include "mutations/mutation_transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <thread>

#include "mutations/test_canonical.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;

// The planning step ignores the connection and returns a copy of a fixed list each time it is
// called.
PlanningStep returns(const char* operations) {
  json::Json ops = j(operations);
  return [ops](sqlite::Database&) -> Result<json::Json> { return ops; };
}

class Transaction : public fixture::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Seeding leaves b1 titled "Old", which the patch changes and the rollback tests expect to see
    // again.
    seed_records("bookmarks", {R"({"_id":"b1","title":"Old"})", R"({"_id":"b2","title":"Two"})"});
  }
  Result<MutationOutcome> run(const char* ops, HistoryMode mode = HistoryMode::new_change(false)) {
    return run_mutation_transaction(db(), std::move(mode), returns(ops));
  }
  // A one-record patch that is undoable and easy to check through b1's title.
  static constexpr const char* kPatchTitle =
      R"([{"kind":"patch","object":"bookmarks","ids":["b1"],"patch":{"title":"New"}}])";
};

TEST_F(Transaction, EachChangeQueuesOneRowAndRaisesTheCounters) {
  auto first = run(kPatchTitle);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  auto second = run(R"([{"kind":"delete","object":"bookmarks","ids":["b2"]}])");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(first->mutation_id && second->mutation_id);
  // The id is a UUID text of 36 characters. Each change gets a fresh one.
  EXPECT_EQ(first->mutation_id->size(), 36u);
  EXPECT_NE(*first->mutation_id, *second->mutation_id);
  // Each row reads seq:status:retries:no-error:created-equals-updated:created_at-length. A length
  // of 10 matches a whole-second timestamp in digits.
  EXPECT_EQ(text_sql("SELECT group_concat(client_seq||':'||status||':'||retry_count||':'||"
                     "(error_message IS NULL)||':'||(created_at=updated_at)||':'||length(created_at),"
                     " ' ') FROM (SELECT * FROM mutation_outbox ORDER BY client_seq)"),
            "1:pending:0:1:1:10 2:pending:0:1:1:10");
  EXPECT_EQ(text_sql("SELECT operations FROM mutation_outbox WHERE client_seq=1"),
            R"([{"ids":["b1"],"kind":"patch","object":"bookmarks","patch":{"title":"New"}}])");
  EXPECT_EQ(text_sql("SELECT mutation_id FROM mutation_outbox WHERE client_seq=1"), *first->mutation_id);
  // Both counters count runs: two changes leave each at 2.
  EXPECT_EQ(count_sql("SELECT value FROM canonical_metadata WHERE key='next_client_seq'"), 2);
  EXPECT_EQ(count_sql("SELECT value FROM canonical_metadata WHERE key='revision'"), 2);
  EXPECT_EQ((*live("bookmarks", "b1"))["title"], "New");
  EXPECT_FALSE(live("bookmarks", "b2").has_value());
  ASSERT_EQ(first->events.size(), 1u);
  EXPECT_EQ(first->events[0].type, "ENTITY_UPDATED");
  EXPECT_EQ(second->events[0].type, "ENTITY_DELETED");
  // The full-text row follows the title, under the record's document id.
  EXPECT_EQ(text_sql("SELECT f.title FROM canonical_fts f JOIN canonical_doc_ids d "
                     "ON d.doc_id=f.rowid WHERE d.object='bookmarks' AND d.id='b1'"),
            "New");
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_fts WHERE entity_id='b2'"), 0);
  // The index updated after each commit must match one built from scratch over the same records.
  auto [index, fresh] = index_and_fresh_bootstrap();
  EXPECT_EQ(index, fresh);
}

TEST_F(Transaction, FailuresLeaveNothingBehind) {
  ASSERT_TRUE(run(kPatchTitle).has_value());
  // A snapshot of both counters, the outbox row count and every record's data, so that any write
  // by a failed run would change it.
  const std::string before = text_sql(
      "SELECT (SELECT group_concat(key||'='||value) FROM canonical_metadata WHERE key IN "
      "('revision','next_client_seq'))||(SELECT COUNT(*) FROM mutation_outbox)||"
      "(SELECT group_concat(data) FROM canonical_entities)");
  // The failures come from applying (a missing id), shape checks, object validation and the plan
  // itself. Each one must roll back everything.
  struct Case {
    PlanningStep plan;
    const char* error;
  } cases[] = {
      {returns(R"([{"kind":"patch","object":"bookmarks","ids":["b1","gone"],"patch":{"t":1}}])"),
       "Local bookmarks record not found: gone"},
      {returns(R"({"kind":"patch"})"), "Operations must be an array"},
      {returns(R"([{"kind":"patch","object":"nope","ids":[]}])"), "Unsupported mutation object: nope"},
      {[](sqlite::Database&) -> Result<json::Json> { return fail("plan refused"); }, "plan refused"},
  };
  for (const Case& c : cases) {
    auto r = run_mutation_transaction(db(), HistoryMode::new_change(false), c.plan);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
  }
  // An empty list succeeds without an id and without writing anything.
  auto empty = run("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->mutation_id.has_value());
  EXPECT_TRUE(empty->events.empty());
  EXPECT_EQ(text_sql("SELECT (SELECT group_concat(key||'='||value) FROM canonical_metadata WHERE "
                     "key IN ('revision','next_client_seq'))||(SELECT COUNT(*) FROM mutation_outbox)||"
                     "(SELECT group_concat(data) FROM canonical_entities)"),
            before);
  // Only the first successful patch reached the undo history.
  EXPECT_EQ(history_snapshot(HistoryStack::Undo).size(), 1u);
}

TEST_F(Transaction, ASequenceNumberTakenTwiceIsRefused) {
  with_conn([](sqlite::Database& c) {
    // The counter is absent and reads as zero, so the next change is given client_seq 1 and
    // collides with this row.
    ASSERT_TRUE(c.exec("INSERT INTO mutation_outbox(mutation_id,client_seq,operations,created_at,"
                       "updated_at) VALUES ('old',1,'[]',1,1)")
                    .has_value());
  });
  auto r = run(kPatchTitle);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("UNIQUE"), std::string::npos) << r.error().text();
  // The failed outbox insert rolls back before the record is touched.
  EXPECT_EQ((*live("bookmarks", "b1"))["title"], "Old");
}

TEST_F(Transaction, AFailureAfterTheOutboxInsertUndoesTheInsert) {
  // A trigger makes the live write fail once the outbox row is in.
  with_conn([](sqlite::Database& c) {
    // The trigger fires only once the outbox holds a row, so the insert succeeds and the following
    // live update aborts.
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER fail_live BEFORE UPDATE ON main.canonical_entities "
                       "WHEN (SELECT COUNT(*) FROM main.mutation_outbox) > 0 "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                    .has_value());
  });
  auto r = run(kPatchTitle);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "injected failure");
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 0);
  EXPECT_EQ((*live("bookmarks", "b1"))["title"], "Old");
  // The counter keys were never written in this test, so their absence shows that the metadata
  // writes rolled back with everything else.
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_metadata WHERE key IN ('revision','next_client_seq')"), 0);
}

// The process dies right after the outbox row is written: after a restart
// neither the row nor the record change is there.
void exit_now(sqlite3_context*, int, sqlite3_value**) { _exit(7); }

TEST_F(Transaction, ACrashAfterTheOutboxInsertLeavesNeitherChange) {
  // No connection is carried across the fork: the child opens its own.
  db_.reset();
  // The child runs in a forked process. Exit code 7 can only come from exit_now, which fires once
  // the outbox row is inserted inside the open transaction.
  EXPECT_EXIT(
      {
        auto child = cloud_data::open_canonical_database(path());
        if (!child) _exit(1);
        {
          auto conn = (*child)->connection.lock();
          sqlite3_create_function((*conn)->handle(), "exit_now", 0, SQLITE_UTF8, nullptr,
                                  exit_now, nullptr, nullptr);
          if (!(*conn)->exec("CREATE TEMP TRIGGER crash AFTER INSERT ON main.mutation_outbox "
                             "BEGIN SELECT exit_now(); END"))
            _exit(1);
        }
        // The trigger ends the process inside the transaction; coming back
        // at all is the failure.
        if (!run_mutation_transaction(**child, HistoryMode::new_change(false), returns(kPatchTitle)))
          _exit(2);
        _exit(0);
      },
      ::testing::ExitedWithCode(7), "");
  // Reopening the file after the crash must find the uncommitted transaction rolled back.
  open();
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 0);
  EXPECT_EQ((*live("bookmarks", "b1"))["title"], "Old");
}

TEST_F(Transaction, HistoryFollowsTheKindOfChange) {
  ASSERT_TRUE(run(kPatchTitle).has_value());
  // A setting change is undoable, so it is recorded alongside the patch.
  ASSERT_TRUE(run(R"([{"kind":"setting","key":"theme","value":"dark"}])").has_value());
  ASSERT_EQ(history_snapshot(HistoryStack::Undo).size(), 2u);
  // A REDO entry placed here shows which later runs clear REDO and which leave it.
  push_redo(HistoryEntry{"r", "m", json::Json::array(), json::Json::array()});

  // Not recorded, and REDO kept: skipHistory, creations, deletions.
  ASSERT_TRUE(run(kPatchTitle, HistoryMode::new_change(true)).has_value());
  ASSERT_TRUE(run(R"([{"kind":"create","object":"tags","records":[{"_id":"t"}]}])").has_value());
  // A deletion, even one guarded by lifecycleGuard, is not recorded and leaves REDO as it is.
  ASSERT_TRUE(run(R"([{"kind":"lifecycleGuard"},{"kind":"delete","object":"tags","ids":["t"]}])").has_value());
  EXPECT_EQ(history_snapshot(HistoryStack::Undo).size(), 2u);
  EXPECT_EQ(history_snapshot(HistoryStack::Redo).size(), 1u);

  // An undoable change empties REDO; its entry holds the list and its inverse.
  auto r = run(R"([{"kind":"lifecycleGuard"},{"kind":"patch","object":"bookmarks","ids":["b2"],"patch":{"title":"X"}}])");
  ASSERT_TRUE(r.has_value());
  auto undo = history_snapshot(HistoryStack::Undo);
  ASSERT_EQ(undo.size(), 3u);
  EXPECT_TRUE(history_snapshot(HistoryStack::Redo).empty());
  EXPECT_EQ(undo.back().mutation_id, *r->mutation_id);
  EXPECT_EQ(undo.back().id.size(), 36u);
  // The inverse restores b2's previous title as a patchEach item.
  EXPECT_EQ(undo.back().inverse,
            j(R"([{"kind":"patchEach","object":"bookmarks","items":[{"id":"b2","patch":{"title":"Two"}}]}])"));

  // An undo replay moves the entry to REDO under the replay's id.
  HistoryEntry entry = undo.back();
  // The replay records no new entry. It moves the given entry to REDO, with the replay's own
  // mutation id.
  auto replay = run_mutation_transaction(db(), HistoryMode::replaying(entry, HistoryAction::Undo),
                                         [&](sqlite::Database&) -> Result<json::Json> { return entry.inverse; });
  ASSERT_TRUE(replay.has_value());
  auto redo = history_snapshot(HistoryStack::Redo);
  ASSERT_EQ(redo.size(), 1u);
  EXPECT_EQ(redo[0].mutation_id, *replay->mutation_id);
  EXPECT_EQ(redo[0].id, entry.id);
  EXPECT_EQ(redo[0].operations, entry.operations);
  // The replay path pushes only to REDO and does not remove anything from UNDO.
  EXPECT_EQ(history_snapshot(HistoryStack::Undo).size(), 3u);  // the replay records nothing new
}

TEST_F(Transaction, ACommittedChangeIsAnsweredAsCommittedWhenTheIndexFails) {
  // Poison the index lock, as a reader that failed inside it would.
  try {
    auto guard = db().query_index.write();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(db().query_index.is_poisoned());
  // The change still commits and is answered with an id, even though the index refresh after
  // COMMIT cannot take the lock.
  auto r = run(kPatchTitle);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->mutation_id.has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox WHERE status='pending'"), 1);
  // The revision counter was raised inside the transaction, so it counts this change despite the
  // index failure.
  EXPECT_EQ(count_sql("SELECT value FROM canonical_metadata WHERE key='revision'"), 1);
  EXPECT_EQ(history_snapshot(HistoryStack::Undo).size(), 1u);
}

TEST_F(Transaction, AnIndexFailureIsReportedAndTheChangeStands) {
  // A document id the index cannot hold makes the refresh after COMMIT fail.
  with_conn([](sqlite::Database& c) {
    // This mapping is present before the create runs, so the index refresh after COMMIT meets an
    // id it cannot hold.
    ASSERT_TRUE(c.exec("INSERT INTO canonical_doc_ids(doc_id,object,id) "
                       "VALUES (5000000000,'tags','huge')")
                    .has_value());
  });
  ::testing::internal::CaptureStderr();
  auto r = run(R"([{"kind":"create","object":"tags","records":[{"_id":"huge"}]}])");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(r->mutation_id.has_value());
  // The index failure is only reported on stderr, and the reply stays a success.
  EXPECT_NE(err.find("query index update after a committed change failed"), std::string::npos) << err;
  EXPECT_TRUE(live("tags", "huge").has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 1);
}

// Four threads each run ten setting changes with history skipped, all competing for the library
// lock.
TEST_F(Transaction, ConcurrentChangesGetDistinctConsecutiveSequenceNumbers) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        std::string op = R"([{"kind":"setting","key":"k)" + std::to_string(t) + R"(","value":)" +
                         std::to_string(i) + "}]";
        auto r = run_mutation_transaction(db(), HistoryMode::new_change(true),
                                          [&](sqlite::Database&) -> Result<json::Json> { return j(op.c_str()); });
        EXPECT_TRUE(r.has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  // "40/40/1/40" means 40 rows with 40 distinct sequence numbers running from 1 to 40, with no
  // gaps or repeats.
  EXPECT_EQ(text_sql("SELECT COUNT(*)||'/'||COUNT(DISTINCT client_seq)||'/'||MIN(client_seq)||'/'||"
                     "MAX(client_seq) FROM mutation_outbox"),
            "40/40/1/40");
  // Each of the 40 commits raised the revision counter exactly once.
  EXPECT_EQ(count_sql("SELECT value FROM canonical_metadata WHERE key='revision'"), 40);
}

}  // namespace
}  // namespace tavrenlok::mutations
