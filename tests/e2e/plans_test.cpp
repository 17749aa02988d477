// The plan commands through the headless host, as the interface drives
// them: lifecycle with undo, move with a new parent, permanent delete,
// cleanup, merge, clearing the outbox, protected collections, private mode
// and the argument errors of the command channel.
#include <gtest/gtest.h>

#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

// Each test gets its own temporary home and its own host. Members start in declaration order, so
// home exists before host reads its path.
class PlanCommands : public ::testing::Test {
 protected:
  TempDir home;
  HostProcess host{HEADLESS_HOST_PATH, {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/data"}}};

  // Sends a "mutate" create. ASSERT_TRUE inside a void helper only leaves the helper, so a failed
  // create does not stop the test by itself.
  void create(const char* object, Json data) {
    HostAnswer a = host.call("mutate", {{"request", {{"object", object}, {"operation", "create"}, {"data", data}}}});
    ASSERT_TRUE(a.ok) << a.error;
  }
  // Changes one user_settings key through the same "mutate" command as other data.
  void setting(const char* key, Json value) {
    HostAnswer a = host.call("mutate", {{"request", {{"object", "user_settings"}, {"operation", "update"},
                                                     {"data", {{"key", key}, {"value", value}}}}}});
    ASSERT_TRUE(a.ok) << a.error;
  }
  // Expects a refusal and returns its text. The text is returned even when the call succeeded, so
  // the caller's EXPECT_EQ also shows the mismatch.
  std::string error(const char* command, Json request) {
    HostAnswer a = host.call(command, {{"request", request}});
    EXPECT_FALSE(a.ok) << command << " " << request.dump();
    return a.error;
  }
  Json ok(const char* command, Json request) {
    HostAnswer a = host.call(command, {{"request", request}});
    EXPECT_TRUE(a.ok) << command << ": " << a.error;
    return a.value;
  }
};

// The tree built here: c1 holds c2 and b1; c2 holds b2. vault is protected and unused holds
// nothing. t1 and t2 are tagged on b1 and b2.
TEST_F(PlanCommands, TrashMoveDeleteCleanupMergeAndUndo) {
  create("collections", {{"_id", "c1"}, {"name", "Reading"}});
  create("collections", {{"_id", "c2"}, {"name", "Later"}, {"parent", "c1"}});
  create("collections", {{"_id", "vault"}, {"name", "Vault"}, {"isProtected", true}});
  create("collections", {{"_id", "unused"}, {"name", "Unused"}});
  create("bookmarks", {{"_id", "b1"}, {"title", "Otters"}, {"parent", "c1"}, {"tags", {"t1"}}});
  create("bookmarks", {{"_id", "b2"}, {"title", "Seals"}, {"parent", "c2"}, {"tags", {"t2"}}});
  create("tags", {{"_id", "t1"}, {"name", "animals"}});
  create("tags", {{"_id", "t2"}, {"name", "sea"}});

  // " b1 ", "b1" and "" collapse to one id after trimming, dropping duplicates and skipping
  // blanks, so affectedCount is 1.
  Json trashed = ok("mutate_lifecycle", {{"object", "bookmarks"}, {"entityIds", {" b1 ", "b1", ""}}, {"action", "trash"}});
  EXPECT_EQ(trashed["affectedCount"], 1);
  EXPECT_EQ(trashed["events"][0]["payload"]["data"]["isDeleted"], true);
  HostAnswer undo = host.call("history_action", {{"action", "undo"}});
  EXPECT_EQ(undo.value["status"], "success");
  EXPECT_NE(undo.value["events"][0]["payload"]["data"]["isDeleted"], true);

  EXPECT_EQ(error("mutate_lifecycle", {{"object", "collections"}, {"entityIds", {"vault"}}, {"action", "trash"}}),
            "Protected collections cannot be moved to Trash.");
  EXPECT_EQ(error("mutate_lifecycle", {{"object", "collections"}, {"entityIds", {"c1"}}, {"action", "archive"}}),
            "Collections can be trashed or restored, but not archived.");
  // The request is given as a positional array (object, ids, target) instead of an object. It is
  // accepted in that form and refused only because c2 lies under c1.
  EXPECT_EQ(error("mutate_move", {"collections", {"c1"}, "c2"}), "A collection cannot be moved into its own descendant.");
  EXPECT_EQ(error("mutate_move", {{"object", "collections"}, {"entityIds", {"vault"}}, {"targetId", "0"}}),
            "Protected collections cannot be moved.");

  // Target "new" does not exist yet; newParent creates it under c1 in the same call, giving two
  // events: the created collection and the move.
  Json moved = ok("mutate_move", {{"object", "bookmarks"}, {"entityIds", {"b2"}}, {"targetId", "new"},
                                  {"newParent", {{"_id", "new"}, {"name", "New home"}, {"parent", "c1"}}}});
  EXPECT_EQ(moved["affectedCount"], 1);
  EXPECT_EQ(moved["events"].size(), 2u);
  // Creating the parent makes the move one that cannot be undone.
  EXPECT_EQ(host.call("history_action", {{"action", "undo"}}).value["status"], "empty");
  // b2 already sits in "new", so repeating the move with a null newParent changes nothing and
  // reports no events.
  Json idle = ok("mutate_move", {{"object", "bookmarks"}, {"entityIds", {"b2"}}, {"targetId", "new"}, {"newParent", nullptr}});
  EXPECT_EQ(idle, Json::parse(R"({"events":[],"affectedCount":0})"));

  // b1 is not in Trash: the earlier undo restored it.
  EXPECT_EQ(error("mutate_permanent_delete", {{"object", "bookmarks"}, {"entityIds", {"b1"}}}),
            "Only items already in Trash can be deleted permanently.");
  // c1 is put in Trash first, because permanent delete only takes items that are already there.
  ok("mutate_lifecycle", {{"object", "collections"}, {"entityIds", {"c1"}}, {"action", "trash"}});
  Json gone = ok("mutate_permanent_delete", {{"object", "collections"}, {"entityIds", {"c1"}}});
  EXPECT_EQ(gone["deletedCount"], 5);  // c1, c2, new, b1, b2

  // Positional form again. The test expects t1 and t2 both removed now that the bookmarks that
  // carried them are gone.
  Json cleanup = ok("mutate_cleanup", {"tags"});
  EXPECT_EQ(cleanup["removedCount"], 2);
  EXPECT_EQ(cleanup["hasMore"], false);
  EXPECT_EQ(ok("mutate_cleanup", {{"object", "collections"}})["removedCount"], 1);
  Json none = ok("mutate_cleanup", {{"object", "collections"}});
  EXPECT_EQ(none, Json::parse(R"({"events":[],"removedCount":0,"hasMore":false})"));  // vault is protected

  create("tags", {{"_id", "t3"}, {"name", "a"}});
  create("tags", {{"_id", "t4"}, {"name", "b"}});
  // The object name must be written in lower case: "Tags" is refused.
  EXPECT_EQ(error("mutate_compound", {"Tags", {"t3", "t4"}, "t3"}), "Unsupported merge object: Tags");
  EXPECT_EQ(error("mutate_compound", {{"object", "tags"}, {"selectedIds", {"t3"}}, {"targetId", "t3"}}),
            "Select at least two tags to merge.");
  // Unlike the other plan commands here, the merge reply carries a mutationId and no
  // affectedCount.
  Json merged = ok("mutate_compound", {"tags", {"t3", "t4"}, "t3"});
  EXPECT_TRUE(merged.contains("mutationId"));
  EXPECT_FALSE(merged.contains("affectedCount"));

  // The local changes above left entries to clear. A second call finds none and reports
  // {"clearedCount":0}.
  HostAnswer cleared = host.call("clear_outbox");
  ASSERT_TRUE(cleared.ok) << cleared.error;
  EXPECT_GT(cleared.value["clearedCount"].get<int>(), 0);
  EXPECT_EQ(host.call("clear_outbox").value, Json::parse(R"({"clearedCount":0})"));
  EXPECT_EQ(host.finish(), 0);
}

// A collection marked private blocks trashing and moving its branch until private mode is switched
// on. The second half checks how the command channel reports malformed requests.
TEST_F(PlanCommands, PrivateModeAndArgumentErrors) {
  create("collections", {{"_id", "secret"}, {"name", "Secret"}});
  create("bookmarks", {{"_id", "b"}, {"title", "Diary"}, {"parent", "secret"}});
  // Marks "secret" as private; bookmark b inside it is refused as a private item below.
  setting("privacy", {{"privateData", {{"collections", {"secret"}}}}});
  EXPECT_EQ(error("mutate_lifecycle", {{"object", "collections"}, {"entityIds", {"secret"}}, {"action", "trash"}}),
            "Unlock private mode because this collection contains a private branch.");
  EXPECT_EQ(error("mutate_move", {{"object", "bookmarks"}, {"entityIds", {"b"}}, {"targetId", "0"}}),
            "Unlock private mode before moving private items.");
  setting("privacy", {{"privateMode", true}});
  ok("mutate_move", {{"object", "bookmarks"}, {"entityIds", {"b"}}, {"targetId", "0"}});

  // Two positional elements for this request give a length error. Only the prefix is compared
  // (rfind(..., 0) == 0), so the wording after the struct name may vary.
  EXPECT_EQ(error("mutate_cleanup", {"tags", "extra"}).rfind(
                "invalid args `request` for command `mutate_cleanup`: invalid length 2, expected struct "
                "CleanupMutationRequest", 0),
            0u);
  HostAnswer missing = host.call("mutate_move", Json::object());
  EXPECT_EQ(missing.error, "command mutate_move missing required key request");
  // The integer 5 among the ids makes the request unreadable; only the fixed 54-character prefix
  // of the message is compared.
  EXPECT_EQ(error("mutate_compound", {"tags", {"a", 5}, "a"}).substr(0, 54),
            "invalid args `request` for command `mutate_compound`: ");
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace tavrenlok::testing
