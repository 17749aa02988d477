// Lifecycle and move plans on small graphs: every refusal in its order,
// the private-mode rules, cycles and dangling parents written elsewhere,
// the depth limit, and the exact operations.
#include <gtest/gtest.h>

#include "mutation_plans/helpers.h"
#include "mutation_plans/plan_test_support.h"
#include "mutation_plans/plans.h"

namespace tavrenlok::mutation_plans {
namespace {

using namespace testing;

// Fixture graph. c3's parent is stored as " c2 " (padded), and orphan and bg point at ids that do
// not exist. loopA/loopB and tloop1/tloop2 form cycles, and t1 to t5 is a five-level tag chain.
// b2's isDeleted is the text "true", not a boolean. The private lists mark bookmark pb, collection
// priv and tag pt.
const char* kLibrary = R"({
  "collections":[
    {"_id":"c1","parent":"0"},
    {"_id":"c2","parent":"c1"},
    {"_id":"c3","parent":" c2 "},
    {"_id":"prot","isProtected":true},
    {"_id":"trash","isDeleted":true},
    {"_id":"smart","type":"smartCollection"},
    {"_id":"priv"},
    {"_id":"privchild","parent":"priv"},
    {"_id":"orphan","parent":"gone"},
    {"_id":"loopA","parent":"loopB"},
    {"_id":"loopB","parent":"loopA"}],
  "bookmarks":[
    {"_id":"b1","parent":"c1"},
    {"_id":"b2","parent":"c2","isDeleted":"true"},
    {"_id":"b3","parent":"c3","isDeleted":true,"isArchived":true},
    {"_id":"b4","parent":"c1","isArchived":true},
    {"_id":"pb","parent":"c2"},
    {"_id":"tagged","parent":"c3","tags":["pt"]},
    {"_id":"bg","parent":"ghost"}],
  "tags":[
    {"_id":"t1"},{"_id":"t2","parent":"t1"},{"_id":"t3","parent":"t2"},{"_id":"t4","parent":"t3"},
    {"_id":"t5","parent":"t4"},{"_id":"x"},{"_id":"xc","parent":"x"},{"_id":"pt"},
    {"_id":"tloop1","parent":"tloop2"},{"_id":"tloop2","parent":"tloop1"}],
  "settings":{"privacy":{"privateData":{"bookmarks":["pb"],"collections":["priv"],"tags":["pt"]}}}
})";

// One row of the lifecycle table: `want` holds either the expected refusal text or the written
// JSON of the changed ids.
struct LifecycleCase {
  const char* name;
  const char* object;
  IdList ids;
  const char* action;
  const char* want;  // error text, or the changed ids as JSON
};

// Each row stops at the first refusal it meets, so a row pins both its message and the order of
// checks. For example, "archive collections" uses the unknown id "nope" yet gets the archive
// message, because that check comes before the record lookup.
TEST(LifecyclePlan, RefusalsAndStateTests) {
  const EntityGraph g = graph_of(kLibrary);
  IdList thousand, over;
  // Puts n0 to n999 into `thousand` and n1000 into `over`. The next line prepends the thousand, so
  // `over` holds 1001 distinct ids and still exceeds the limit after deduplication.
  for (int i = 0; i < 1001; ++i) (i < 1000 ? thousand : over).push_back("n" + std::to_string(i));
  over.insert(over.begin(), thousand.begin(), thousand.end());
  const LifecycleCase cases[] = {
      {"blank ids", "bookmarks", ids({" ", ""}), "trash", "Select at least one item."},
      {"1001 ids", "bookmarks", over, "trash", "Lifecycle actions are limited to 1000 items."},
      {"1000 ids pass the limit", "bookmarks", thousand, "trash",
       "One or more selected items are no longer available. Sync and retry."},
      {"object as sent", "Bookmarks", ids({"b1"}), "trash", "Unsupported lifecycle object: Bookmarks"},
      {"archive collections", "collections", ids({"nope"}), "archive",
       "Collections can be trashed or restored, but not archived."},
      {"unknown action", "bookmarks", ids({"b1"}), "burn", "Unsupported lifecycle action: burn"},
      {"missing record", "bookmarks", ids({"b1", "zz"}), "trash",
       "One or more selected items are no longer available. Sync and retry."},
      {"protected", "collections", ids({"c1", "prot"}), "trash", "Protected collections cannot be moved to Trash."},
      {"private bookmark", "bookmarks", ids({"pb"}), "archive", "Unlock private mode before changing private items."},
      {"private branch", "collections", ids({"priv"}), "trash",
       "Unlock private mode because this collection contains a private branch."},
      {"private items below", "collections", ids({"c2"}), "restore",
       "Unlock private mode because this collection contains private items."},
      {"trash: text true counts as not deleted", "bookmarks", ids({" b1 ", "b1", "b2", "b3"}), "trash",
       R"(["b1","b2"])"},
      {"restore", "bookmarks", ids({"b1", "b2", "b3"}), "restore", R"(["b3"])"},
      {"archive skips trashed and archived", "bookmarks", ids({"b1", "b3", "b4"}), "archive", R"(["b1"])"},
      {"unarchive", "bookmarks", ids({"b1", "b3", "b4"}), "unarchive", R"(["b4"])"},
      {"restore a protected collection", "collections", ids({"prot", "trash"}), "restore", R"(["trash"])"},
      {"nothing to change", "bookmarks", ids({"b3"}), "trash", "[]"},
  };
  for (const auto& c : cases) {
    // The "trash: text true" row shows that " b1 " and "b1" collapse to one id, the text "true" on
    // b2 does not count as deleted, and b3 (already trashed) is skipped, leaving ["b1","b2"].
    auto r = plan_lifecycle(g, c.object, c.ids, c.action, kNow);
    if (!r) {
      EXPECT_EQ(r.error().text(), c.want) << c.name;
      continue;
    }
    // A successful plan with no operations must correspond to a `want` of "[]" and a count of
    // zero.
    if (r->operations.empty()) {
      EXPECT_EQ(std::string(c.want), "[]") << c.name;
      EXPECT_EQ(r->count, 0u);
      continue;
    }
    // A non-empty plan is exactly a lifecycleGuard followed by a patch over the same ids, and
    // `count` equals the number of those ids.
    ASSERT_EQ(r->operations.size(), 2u) << c.name;
    EXPECT_EQ(json::write_value(r->operations[0]["ids"]), c.want) << c.name;
    EXPECT_EQ(r->operations[0]["ids"], r->operations[1]["ids"]) << c.name;
    EXPECT_EQ(r->count, r->operations[1]["ids"].size()) << c.name;
  }
}

// Checks the exact two operations for a trashed bookmark, then checks that private mode unlocks
// only with a boolean.
TEST(LifecyclePlan, OperationsAndUnlockedPrivateMode) {
  EntityGraph g = graph_of(kLibrary);
  EXPECT_EQ(outcome(plan_lifecycle(g, "bookmarks", ids({"b1"}), "trash", kNow)),
            R"([{"action":"trash","ids":["b1"],"kind":"lifecycleGuard","object":"bookmarks"},)"
            R"({"ids":["b1"],"kind":"patch","object":"bookmarks","patch":{"isDeleted":true,"updatedAt":")" +
                std::string(kNow) + R"("}}])");
  g.settings["privacy"]["privateMode"] = "true";  // a text does not unlock
  // c1's subtree includes c2, which holds the private bookmark pb, so trashing c1 is refused while
  // the privacy value is a string.
  EXPECT_FALSE(plan_lifecycle(g, "collections", ids({"c1"}), "trash", kNow));
  g.settings["privacy"]["privateMode"] = true;
  // With a boolean true, neither the private branch priv nor c1's private contents block the
  // trash, so both ids change.
  auto r = plan_lifecycle(g, "collections", ids({"priv", "c1"}), "trash", kNow);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->count, 2u);
}

// One move row: `new_parent` is a JSON object to create as the target, or nullptr to move into an
// existing record.
struct MoveCase {
  const char* name;
  const char* object;
  IdList ids;
  const char* target;
  const char* new_parent;  // JSON or nullptr
  const char* want;        // error text, or the moved ids as JSON
};

// Rows are arranged so each hits exactly one refusal in the plan's check order. For example,
// "moved missing" names the existing target c2 so that the missing id "zz" is what fails.
TEST(MovePlan, RefusalsInOrder) {
  const EntityGraph g = graph_of(kLibrary);
  IdList over;
  // 1001 distinct ids, one more than the move limit.
  for (int i = 0; i < 1001; ++i) over.push_back("n" + std::to_string(i));
  const MoveCase cases[] = {
      {"no ids", "bookmarks", ids({" "}), "c1", nullptr, "Select at least one item to move."},
      {"over the limit", "bookmarks", over, "c1", nullptr, "Moves are limited to 1,000 items."},
      {"object", "notes", ids({"b1"}), "c1", nullptr, "Unsupported move object: notes"},
      {"new parent at the top", "bookmarks", ids({"b1"}), "root", R"({"_id":"root","name":"N"})",
       "The new parent is invalid."},
      {"new parent id differs", "bookmarks", ids({"b1"}), "new", R"({"_id":"other","name":"N"})",
       "The new parent is invalid."},
      {"new parent not an object", "bookmarks", ids({"b1"}), "new", R"(["new"])", "The new parent is invalid."},
      {"new parent without name", "bookmarks", ids({"b1"}), "new", R"({"_id":" new ","name":" "})",
       "The new parent needs a name."},
      {"new parent exists (trashed)", "bookmarks", ids({"b1"}), "trash", R"({"_id":"trash","name":"N"})",
       "The new parent already exists."},
      {"new parent under a missing parent", "bookmarks", ids({"b1"}), "new",
       R"({"_id":"new","name":"N","parent":"gone"})", "The new parent is invalid."},
      {"new parent under itself", "bookmarks", ids({"b1"}), "new", R"({"_id":"new","name":"N","parent":"new"})",
       "The new parent is invalid."},
      {"new parent under a trashed collection", "bookmarks", ids({"b1"}), "new",
       R"({"_id":"new","name":"N","parent":"trash"})", "The new parent is invalid."},
      {"new smart parent", "bookmarks", ids({"b1"}), "new", R"({"_id":"new","name":"N","type":"smartCollection"})",
       "Items cannot be moved into this collection."},
      {"target missing", "bookmarks", ids({"b1"}), "gone", nullptr,
       "The selected parent no longer exists. Sync and try again."},
      {"target trashed", "bookmarks", ids({"b1"}), "trash", nullptr, "Items cannot be moved into this collection."},
      {"target smart", "bookmarks", ids({"b1"}), "smart", nullptr, "Items cannot be moved into this collection."},
      {"moved missing", "bookmarks", ids({"b1", "zz"}), "c2", nullptr,
       "One or more items no longer exist. Sync and try again."},
      {"moved trashed", "bookmarks", ids({"b3"}), "c2", nullptr, "Restore trashed items before moving them."},
      {"moved protected", "collections", ids({"prot"}), "c1", nullptr, "Protected collections cannot be moved."},
      {"into itself", "collections", ids({"c1"}), "c1", nullptr, "An item cannot be moved inside itself."},
      {"into own descendant (trimmed parent)", "collections", ids({"c1"}), "c3", nullptr,
       "A collection cannot be moved into its own descendant."},
      {"tag into own descendant", "tags", ids({"t2"}), "t4", nullptr, "A tag cannot be moved into its own descendant."},
      {"cycle above the target", "collections", ids({"c1"}), "loopA", nullptr,
       "The current hierarchy contains a cycle."},
      {"dangling ancestor", "collections", ids({"c1"}), "orphan", nullptr,
       "The selected parent no longer exists. Sync and try again."},
      {"bookmarks skip the hierarchy check", "bookmarks", ids({"b1"}), "orphan", nullptr, R"(["b1"])"},
      {"cycle below a moved tag", "tags", ids({"tloop1"}), "x", nullptr,
       "The current tag hierarchy contains a cycle."},
      {"depth 5 plus a child", "tags", ids({"x"}), "t5", nullptr, "Tags can be nested at most 5 levels deep."},
      {"depth 5 leaf", "tags", ids({"xc"}), "t5", nullptr, R"(["xc"])"},
      {"into a private collection", "bookmarks", ids({"b1"}), "privchild", nullptr,
       "Unlock private mode before moving items into a private collection."},
      {"into a private tag branch", "tags", ids({"x"}), "pt", nullptr,
       "Unlock private mode before moving tags into a private branch."},
      {"new parent inside a private branch", "bookmarks", ids({"b1"}), "new",
       R"({"_id":"new","name":"N","parent":"priv"})",
       "Unlock private mode before moving items into a private collection."},
      {"private bookmark", "bookmarks", ids({"tagged"}), "c1", nullptr,
       "Unlock private mode before moving private items."},
      {"private branch", "collections", ids({"priv"}), "c1", nullptr,
       "Unlock private mode before moving a private branch."},
      {"private items in a moved collection", "collections", ids({"c2"}), "0", nullptr,
       "Unlock private mode because this collection contains private items."},
      {"already there", "bookmarks", ids({"b1", "b4 "}), "c1", nullptr, "[]"},
  };
  for (const auto& c : cases) {
    // The new-parent JSON is parsed only when the row supplies one, so the absent case passes
    // std::nullopt.
    std::optional<Json> np;
    if (c.new_parent) np = j(c.new_parent);
    auto r = plan_move(g, c.object, c.ids, c.target, np, kNow);
    if (!r) {
      EXPECT_EQ(r.error().text(), c.want) << c.name;
      continue;
    }
    // Reads the moved ids from the last operation, because a create operation for a new parent can
    // come before the patch. The "already there" row (b1 and "b4 ", both under c1) expects an
    // empty list.
    const Json moved = r->operations.empty() ? Json::array() : r->operations.back()["ids"];
    EXPECT_EQ(json::write_value(moved), c.want) << c.name;
  }
}

TEST(MovePlan, TopLevelWritesZeroAndANewParentComesFirst) {
  EntityGraph g = graph_of(kLibrary);
  // The "root" target is written as parent "0", and both bookmarks change in a single patch.
  auto top = plan_move(g, "bookmarks", ids({"b1", "b4"}), "root", std::nullopt, kNow);
  ASSERT_TRUE(top) << top.error().text();
  EXPECT_EQ(json::write_value(top->operations),
            R"([{"ids":["b1","b4"],"kind":"patch","object":"bookmarks","patch":{"parent":"0","updatedAt":")" +
                std::string(kNow) + R"("}}])");
  EXPECT_EQ(top->count, 2u);

  // The target " new " matches the new parent's "_id" after trimming. The created record gets
  // createdAt and updatedAt set to kNow (the empty createdAt is replaced) and parent " c1 "
  // trimmed to "c1". The name " Fresh " is kept with its spaces.
  auto created = plan_move(g, "bookmarks", ids({"b1"}), " new ",
                           j(R"({"_id":"new","name":" Fresh ","createdAt":"","color":"red","parent":" c1 "})"), kNow);
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_EQ(created->operations.size(), 2u);
  EXPECT_EQ(json::write_value(created->operations[0]),
            R"({"kind":"create","object":"collections","records":[{"_id":"new","color":"red","createdAt":")" +
                std::string(kNow) + R"(","name":" Fresh ","parent":"c1","updatedAt":")" + kNow + R"("}]})");

  // Nothing moves: the new parent is not created either.
  auto idle = plan_move(g, "bookmarks", ids({"bg"}), "ghost", j(R"({"_id":"ghost","name":"N"})"), kNow);
  // bg already names ghost as its parent, so the move changes nothing and the create is left out
  // along with it.
  ASSERT_TRUE(idle) << idle.error().text();
  EXPECT_TRUE(idle->operations.empty());

  // Once unlocked, the private collection priv can be moved under c1.
  g.settings["privacy"]["privateMode"] = true;
  auto unlocked = plan_move(g, "collections", ids({"priv"}), "c1", std::nullopt, kNow);
  ASSERT_TRUE(unlocked) << unlocked.error().text();
  EXPECT_EQ(unlocked->count, 1u);
}

TEST(MovePlan, DeepChainsAndWideSelectionsStayIterative) {
  // A chain far deeper than any call stack would take by recursion.
  Json spec = {{"collections", Json::array()}, {"tags", Json::array()}};
  // 30000 levels: c0 sits at the top, and each ci is the child of c(i-1).
  const int depth = 30000;
  for (int i = 0; i < depth; ++i)
    spec["collections"].push_back({{"_id", "c" + std::to_string(i)}, {"parent", i ? "c" + std::to_string(i - 1) : "0"}});
  spec["collections"].push_back({{"_id", "side"}});
  const EntityGraph g = graph_of(spec);
  // Moving the chain's root into its deepest member must walk the whole chain to detect that the
  // target is a descendant.
  auto r = plan_move(g, "collections", ids({"c0"}), "c" + std::to_string(depth - 1), std::nullopt, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "A collection cannot be moved into its own descendant.");
  // A top-level collection that is not in the chain can be moved under the deepest member.
  auto ok = plan_move(g, "collections", ids({"side"}), "c" + std::to_string(depth - 1), std::nullopt, kNow);
  EXPECT_TRUE(ok) << ok.error().text();
}

}  // namespace
}  // namespace tavrenlok::mutation_plans
