// Undo and redo through history_action.
#include "mutations/history_action.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mutations/mutate.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;

// Every test starts from two bookmarks: x titled "A" and y titled "P".
class History : public fixture::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    seed_records("bookmarks", {R"({"_id":"x","title":"A"})", R"({"_id":"y","title":"P"})"});
  }
  void change(const char* object, const char* operation, const char* data) {
    MutationRequest r{object, operation, j(data), false};
    // Goes through mutate, so the change is recorded in history the same way an interface change
    // would be.
    auto reply = mutate(db(), "main", r, windows);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
  }
  // Parses the reply text so members can be checked one at a time.
  json::Json act(const char* action) { return j(history_action(db(), action).text.c_str()); }
  std::string title(const char* id) { return (*live("bookmarks", id))["title"]; }
  platform::memory::MemoryWindowShell windows;
};

// One update, then undo, then redo. Each replay gets a new mutation id and its own outbox row, and
// the entry carries the latest id as it moves between the stacks.
TEST_F(History, UndoThenRedo) {
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  const std::string forward_id = history_snapshot(HistoryStack::Undo).at(0).mutation_id;

  json::Json undo = act("undo");
  EXPECT_EQ(undo["status"], "success");
  EXPECT_EQ(title("x"), "A");
  ASSERT_EQ(undo["events"].size(), 1u);
  EXPECT_EQ(undo["events"][0]["type"], "ENTITY_UPDATED");
  EXPECT_EQ(undo["events"][0]["payload"]["data"]["title"], "A");
  EXPECT_NE(undo["mutationId"], forward_id);
  // Outbox rows in client_seq order: the forward patch first, then its inverse written as a
  // patchEach that restores the old title. Both are still pending.
  EXPECT_EQ(text_sql("SELECT group_concat(status||' '||operations, ' | ') FROM "
                     "(SELECT * FROM mutation_outbox ORDER BY client_seq)"),
            R"(pending [{"ids":["x"],"kind":"patch","object":"bookmarks","patch":{"title":"B"}}] | )"
            R"(pending [{"items":[{"id":"x","patch":{"title":"A"}}],"kind":"patchEach","object":"bookmarks"}])");
  EXPECT_TRUE(history_snapshot(HistoryStack::Undo).empty());
  auto redo_stack = history_snapshot(HistoryStack::Redo);
  ASSERT_EQ(redo_stack.size(), 1u);
  EXPECT_EQ(redo_stack[0].mutation_id, undo["mutationId"]);

  json::Json redo = act("redo");
  EXPECT_EQ(redo["status"], "success");
  EXPECT_EQ(title("x"), "B");
  EXPECT_TRUE(history_snapshot(HistoryStack::Redo).empty());
  auto undo_stack = history_snapshot(HistoryStack::Undo);
  ASSERT_EQ(undo_stack.size(), 1u);
  EXPECT_EQ(undo_stack[0].mutation_id, redo["mutationId"]);
  // Three committed changes, three outbox rows: the update, the undo and the redo.
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 3);
  // Key order of the reply.
  const std::string text = history_action(db(), "undo").text;
  EXPECT_EQ(text.rfind(R"({"status":"success","mutationId":")", 0), 0u) << text;
}

// "" is not exactly "redo", so it undoes the update. "REDO" is also an undo, and UNDO is empty by
// then, so it answers "empty".
TEST_F(History, EmptyStacksAndOtherActions) {
  EXPECT_EQ(history_action(db(), "undo").text, R"({"status":"empty","events":[]})");
  EXPECT_EQ(history_action(db(), "redo").text, R"({"status":"empty","events":[]})");
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  // Anything but "redo" undoes.
  EXPECT_EQ(act("")["status"], "success");
  EXPECT_EQ(title("x"), "A");
  EXPECT_EQ(act("REDO")["status"], "empty");
}

// After the undo, REDO holds the update's entry. Creating z leaves it there, so the redo succeeds
// and the next undo puts the entry back on REDO. The later update of y clears REDO.
TEST_F(History, NewChangesAndRedo) {
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  ASSERT_EQ(act("undo")["status"], "success");
  // A creation is not undoable: REDO keeps its entry.
  change("bookmarks", "create", R"({"_id":"z"})");
  EXPECT_EQ(act("redo")["status"], "success");
  ASSERT_EQ(act("undo")["status"], "success");
  // An undoable change empties REDO.
  change("bookmarks", "update", R"({"_id":"y","title":"Q"})");
  EXPECT_EQ(act("redo")["status"], "empty");
}

// Three changes, then an undo whose replay fails. The error names x, the record the delete
// removed.
TEST_F(History, AFailedReplayDropsTheEntry) {
  change("bookmarks", "update", R"({"_id":"y","title":"Q"})");
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  change("bookmarks", "delete", R"({"_id":"x"})");
  const int64_t rows = count_sql("SELECT COUNT(*) FROM mutation_outbox");
  EXPECT_EQ(history_action(db(), "undo").text,
            R"({"status":"error","error":"Local bookmarks record not found: x","events":[]})");
  // The failed replay adds no outbox row, and its entry goes onto neither stack.
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), rows);
  EXPECT_TRUE(history_snapshot(HistoryStack::Redo).empty());
  // The next undo addresses the entry before it.
  EXPECT_EQ(act("undo")["status"], "success");
  // The following undo restores y's title, so it replayed the entry for y's update.
  EXPECT_EQ(title("y"), "P");
}


// Every undoable form, through the real change transaction and
// history_action: undo gives back the library as it was before the change
// (records, settings, full-text rows and index), redo gives back the
// changed library, and each step answers the events of what it touched.
class RoundTrip : public fixture::LibraryTest {
 protected:
  // Seeds records of several shapes plus one text setting and one object setting, so the cases can
  // cover nested members, arrays, highlights and setting types.
  void SetUp() override {
    LibraryTest::SetUp();
    seed_records("bookmarks",
                 {R"({"_id":"x","title":"A","tags":["t1","t2"],"m":{"a":1,"b":2,"id":"in"},"isDeleted":false})",
                  R"({"_id":"y","title":"P","tags":[],"note":"n"})",
                  R"({"_id":"h","objectType":"highlight","type":"highlight","text":"Q","title":"Q","description":"Q"})"});
    seed_records("user_settings", {R"({"_id":"theme","key":"theme","value":"light"})",
                                   R"({"_id":"ui","key":"ui","value":{"x":0,"y":{"p":1,"q":2}}})"});
  }
  // Every live row, and the full-text rows under their document ids.
  std::vector<std::string> library() {
    // The seeded rows plus one "fts:" line per full-text row. Equality with an earlier capture
    // then also covers the full-text table.
    return with_conn([](sqlite::Database& c) {
      auto rows = fixture::table_rows(c, RecordTable::Live);
      // Sorting the concatenated text makes the list order stable between calls.
      auto st = c.prepare("SELECT d.object||'/'||f.entity_id||'/'||f.title||'/'||f.description||'/'||"
                          "f.note FROM canonical_fts f JOIN canonical_doc_ids d ON d.doc_id=f.rowid "
                          "ORDER BY 1");
      while (st && *st->step()) rows.push_back("fts:" + st->column_text(0));
      return rows;
    });
  }
  json::Json act(const char* action) { return j(history_action(db(), action).text.c_str()); }
  // Compares the query index with a freshly built one; `when` labels a failure.
  void expect_index_fresh(const char* when) {
    auto [index, fresh] = index_and_fresh_bootstrap();
    EXPECT_EQ(index, fresh) << when;
  }
};

// For each form: apply it, undo, redo, then undo again. `touched` counts distinct keys, so "two
// patches of one record" touches 1 and "settings and patches mixed" touches 2: theme twice and y
// once.
TEST_F(RoundTrip, UndoRestoresAndRedoReappliesEveryUndoableForm) {
  struct Case {
    const char* name;
    const char* operations;
    size_t touched;  // records and settings the change touches
  } cases[] = {
      {"patch of one record", R"([{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"title":"B"}}])", 1},
      {"patch of several records",
       R"([{"kind":"patch","object":"bookmarks","ids":["x","y"],"patch":{"title":"Same","tags":["k"]}}])", 2},
      {"patchEach with its own patch per record",
       R"([{"kind":"patchEach","object":"bookmarks","items":[{"id":"x","patch":{"title":"X2"}},{"id":"y","patch":{"tags":["z"]}}]}])", 2},
      {"nested merge, nested id members included",
       R"([{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"m":{"a":9,"id":"changed"}}}])", 1},
      {"array add with another member",
       R"([{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"title":"C","arrayOperation":{"field":"tags","action":"add","values":["t3","t1"]}}}])", 1},
      {"array remove",
       R"([{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"arrayOperation":{"field":"tags","action":"remove","values":["t1"]}}}])", 1},
      {"array removeAll",
       R"([{"kind":"patch","object":"bookmarks","ids":["x","y"],"patch":{"arrayOperation":{"field":"tags","action":"removeAll"}}}])", 2},
      {"highlights under their own name",
       R"([{"kind":"patch","object":"highlights","ids":["h"],"patch":{"title":"R","text":"R"}}])", 1},
      {"a guard before the patch",
       R"([{"kind":"lifecycleGuard","ids":["x"]},{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"isDeleted":true}}])", 1},
      {"two patches of one record", R"([{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"title":"1"}},
                                        {"kind":"patchEach","object":"bookmarks","items":[{"id":"x","patch":{"title":"2"}}]}])", 1},
      {"setting replacing a text", R"([{"kind":"setting","key":"theme","value":"dark"}])", 1},
      {"setting merged into an object", R"([{"kind":"setting","key":"ui","value":{"x":5,"y":{"q":7}}}])", 1},
      {"object setting over a text", R"([{"kind":"setting","key":"theme","value":{"mode":"dark"}}])", 1},
      {"text setting over an object", R"([{"kind":"setting","key":"ui","value":3}])", 1},
      {"settings and patches mixed", R"([{"kind":"setting","key":"theme","value":"dark"},
                                        {"kind":"patch","object":"bookmarks","ids":["y"],"patch":{"title":"Q2"}},
                                        {"kind":"setting","key":"theme","value":"blue"}])", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = library();
    const json::Json ops = j(c.operations);
    // Applies the operations as a new undoable change, without going through mutate.
    auto forward = run_mutation_transaction(db(), HistoryMode::new_change(false),
                                            [&](sqlite::Database&) -> Result<json::Json> { return ops; });
    ASSERT_TRUE(forward.has_value()) << forward.error().text();
    const auto after = library();
    // Guards against a case that changes nothing, which would make the checks below pass
    // trivially.
    ASSERT_NE(after, before);

    json::Json undo = act("undo");
    ASSERT_EQ(undo["status"], "success") << undo.dump();
    EXPECT_EQ(library(), before);
    EXPECT_EQ(undo["events"].size(), c.touched);
    expect_index_fresh("after undo");

    json::Json redo = act("redo");
    ASSERT_EQ(redo["status"], "success") << redo.dump();
    EXPECT_EQ(library(), after);
    EXPECT_EQ(redo["events"].size(), c.touched);
    expect_index_fresh("after redo");

    // Back to the seeded library for the next case.
    ASSERT_EQ(act("undo")["status"], "success");
    ASSERT_EQ(library(), before);
    // The last undo left the entry on REDO. Clearing it means the next case starts with empty
    // stacks.
    clear_mutation_history();
  }
}

// y had no "color" or "m" members and the setting "fresh" did not exist. After the undo, the added
// members read null instead of being removed, and the setting row remains with {"on":null}.
TEST_F(RoundTrip, AMemberTheChangeAddedComesBackAsNull) {
  ASSERT_TRUE(run_mutation_transaction(db(), HistoryMode::new_change(false), [](sqlite::Database&) -> Result<json::Json> {
                return j(R"([{"kind":"patch","object":"bookmarks","ids":["y"],"patch":{"color":"red","m":{"k":1}}},
                             {"kind":"setting","key":"fresh","value":{"on":true}}])");
              }).has_value());
  ASSERT_EQ(act("undo")["status"], "success");
  EXPECT_EQ(*live("bookmarks", "y"), j(R"({"_id":"y","title":"P","tags":[],"note":"n","color":null,"m":null})"));
  EXPECT_EQ((*live("user_settings", "fresh"))["value"], j(R"({"on":null})"));
}

// A committed undo is answered as committed, and its entry moves on, even
// when the index cannot be brought up to date afterwards.
TEST_F(RoundTrip, AnUndoWhoseIndexUpdateFailsIsStillASuccess) {
  ASSERT_TRUE(run_mutation_transaction(db(), HistoryMode::new_change(false), [](sqlite::Database&) -> Result<json::Json> {
                return j(R"([{"kind":"patch","object":"bookmarks","ids":["x"],"patch":{"title":"B"}}])");
              }).has_value());
  // Throwing while the write guard is held poisons query_index, which the assertion below checks.
  try {
    auto guard = db().query_index.write();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(db().query_index.is_poisoned());
  ::testing::internal::CaptureStderr();
  // Stderr is captured so the index failure message can be checked while the undo still reports
  // success.
  json::Json undo = act("undo");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(undo["status"], "success") << undo.dump();
  EXPECT_EQ((*live("bookmarks", "x"))["title"], "A");
  // The entry still moves to REDO, and the redo that follows also commits.
  EXPECT_EQ(history_snapshot(HistoryStack::Redo).size(), 1u);
  EXPECT_NE(err.find("query index"), std::string::npos) << err;
  EXPECT_EQ(act("redo")["status"], "success");
  EXPECT_EQ((*live("bookmarks", "x"))["title"], "B");
}

}  // namespace
}  // namespace tavrenlok::mutations
