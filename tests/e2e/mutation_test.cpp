// Local changes through the headless host: mutate from a composer window,
// a bulk patch, undo and redo, and logout emptying the history, as the
// interface drives them.
#include <gtest/gtest.h>

#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

// The steps build on one another: a note is created from the "composer-note" window, bulk-updated,
// undone and redone, then logout must empty both the undo and the redo history.
TEST(Mutation, ComposerChangeBulkPatchUndoAndRedo) {
  TempDir home;
  HostProcess host(HEADLESS_HOST_PATH, {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}});

  // The last argument names the calling window. The created events are also sent out as a
  // "composer-mutation" event whose payload equals the reply's events.
  HostAnswer created = host.call(
      "mutate",
      {{"request", {{"object", "bookmarks"}, {"operation", "create"},
                    {"data", {{"_id", "n1"}, {"title", "First"}, {"objectType", "note"}}}}}},
      "composer-note");
  ASSERT_TRUE(created.ok) << created.error;
  ASSERT_EQ(created.value["events"].size(), 1u);
  EXPECT_EQ(created.value["events"][0]["type"], "ENTITY_CREATED");
  auto event = host.wait_event("composer-mutation");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["payload"], created.value["events"]);

  // " n1 " with spaces still reaches n1, so ids in entityIds are trimmed.
  HostAnswer bulk = host.call(
      "mutate_bulk", {{"request", {{"object", "bookmarks"}, {"operation", "update"},
                                   {"entityIds", {" n1 "}}, {"data", {{"title", "Second"}}}}}});
  ASSERT_TRUE(bulk.ok) << bulk.error;
  EXPECT_EQ(bulk.value["events"][0]["payload"]["data"]["title"], "Second");

  // Undo brings back "First" and redo "Second". A second redo answers "empty" because only one
  // step had been undone.
  HostAnswer undo = host.call("history_action", {{"action", "undo"}});
  ASSERT_TRUE(undo.ok) << undo.error;
  EXPECT_EQ(undo.value["status"], "success");
  EXPECT_EQ(undo.value["events"][0]["payload"]["data"]["title"], "First");
  HostAnswer redo = host.call("history_action", {{"action", "redo"}});
  EXPECT_EQ(redo.value["status"], "success");
  EXPECT_EQ(redo.value["events"][0]["payload"]["data"]["title"], "Second");
  EXPECT_EQ(host.call("history_action", {{"action", "redo"}}).value["status"], "empty");

  // An update naming an id that does not exist fails with the object name and the id in its
  // message.
  HostAnswer missing = host.call("mutate", {{"request", {{"object", "bookmarks"}, {"operation", "update"},
                                                         {"data", {{"_id", "nope"}}}}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "Local bookmarks record not found: nope");
  HostAnswer no_action = host.call("history_action", json::Json::object());
  EXPECT_EQ(no_action.error, "command history_action missing required key action");

  // Logout empties the library and the undo history.
  ASSERT_TRUE(host.call("history_action", {{"action", "undo"}}).ok);
  // An undo has just been done, so both stacks held steps before logout. Afterwards undo and redo
  // both answer "empty".
  HostAnswer logout = host.call("logout");
  ASSERT_TRUE(logout.ok) << logout.error;
  EXPECT_EQ(host.call("history_action", {{"action", "undo"}}).value["status"], "empty");
  EXPECT_EQ(host.call("history_action", {{"action", "redo"}}).value["status"], "empty");
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavrenlok::testing
