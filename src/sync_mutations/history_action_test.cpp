// Undo and redo through history_action.
#include "sync_mutations/history_action.h"

#include <gtest/gtest.h>

#include "sync_mutations/mutate.h"
#include "sync_mutations/test_canonical.h"

namespace tavrenlok::sync_mutations {
namespace {

using fixture::j;
using mutation_history::HistoryStack;
using mutation_history::history_snapshot;

// Exercises undo and redo through history_action on a library seeded with bookmarks x ("A") and y
// ("P"). Tests make changes with mutate, which records them for undo. They then call
// history_action and check the reply JSON, the live titles, the outbox rows and the undo and redo
// stacks from history_snapshot. Each successful undo or redo is itself a new outbox mutation with
// its own id, and that id is what moves onto the opposite stack.
class History : public fixture::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    seed_records("bookmarks", {R"({"_id":"x","title":"A"})", R"({"_id":"y","title":"P"})"});
  }
  // Fails the calling test's step if mutate returns an error.
  void change(const char* object, const char* operation, const char* data) {
    MutationRequest r{object, operation, j(data), false};
    auto reply = mutate(db(), "main", r, windows);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
  }
  json::Json act(const char* action) { return j(history_action(db(), action).text.c_str()); }
  // Dereferences the live lookup, so the record must exist.
  std::string title(const char* id) { return (*live("bookmarks", id))["title"]; }
  platform::memory::MemoryWindowShell windows;
};

TEST_F(History, UndoThenRedo) {
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  const std::string forward_id = history_snapshot(HistoryStack::Undo).at(0).mutation_id;

  json::Json undo = act("undo");
  EXPECT_EQ(undo["status"], "success");
  EXPECT_EQ(title("x"), "A");
  ASSERT_EQ(undo["events"].size(), 1u);
  EXPECT_EQ(undo["events"][0]["type"], "ENTITY_UPDATED");
  EXPECT_EQ(undo["events"][0]["payload"]["data"]["title"], "A");
  // The undo is queued as a new mutation, not a withdrawal of the forward one.
  EXPECT_NE(undo["mutationId"], forward_id);
  // Both rows stay pending in client_seq order: the forward patch to "B", then the undo as a
  // patchEach back to "A".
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
  // Forward change, undo and redo each left one row.
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), 3);
  // Key order of the reply.
  const std::string text = history_action(db(), "undo").text;
  // The reply must start with status and then mutationId.
  EXPECT_EQ(text.rfind(R"({"status":"success","mutationId":")", 0), 0u) << text;
}

TEST_F(History, EmptyStacksAndOtherActions) {
  EXPECT_EQ(history_action(db(), "undo").text, R"({"status":"empty","events":[]})");
  EXPECT_EQ(history_action(db(), "redo").text, R"({"status":"empty","events":[]})");
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  // Anything but "redo" undoes.
  EXPECT_EQ(act("")["status"], "success");
  EXPECT_EQ(title("x"), "A");
  EXPECT_EQ(act("REDO")["status"], "empty");
}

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

TEST_F(History, AFailedReplayDropsTheEntry) {
  change("bookmarks", "update", R"({"_id":"y","title":"Q"})");
  change("bookmarks", "update", R"({"_id":"x","title":"B"})");
  change("bookmarks", "delete", R"({"_id":"x"})");
  const int64_t rows = count_sql("SELECT COUNT(*) FROM mutation_outbox");
  // The undo fails because x no longer exists locally. The failure queues no outbox row and puts
  // nothing on the redo stack.
  EXPECT_EQ(history_action(db(), "undo").text,
            R"({"status":"error","error":"Local bookmarks record not found: x","events":[]})");
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), rows);
  EXPECT_TRUE(history_snapshot(HistoryStack::Redo).empty());
  // The next undo addresses the entry before it.
  EXPECT_EQ(act("undo")["status"], "success");
  EXPECT_EQ(title("y"), "P");
}

}  // namespace
}  // namespace tavrenlok::sync_mutations
