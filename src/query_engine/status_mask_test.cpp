/*
 * Checks the status mask on small TestLibrary indexes: how flag values on bookmarks are read, the
 * ordinary, trash and archive views, and bookmarks whose collection sits at some depth under a
 * deleted one. The helper `mask` passes every document of an object as candidates and returns
 * sorted record ids, so each expectation is a plain vector compare. The last test also runs
 * passes_status_mask on single documents, one of them absent from the index.
 */
#include "query_engine/status_mask.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "query_engine/test_library.h"

namespace tavrenlok::query_engine {
namespace {

using testing::TestLibrary;
using V = std::vector<std::string>;

// Sorting makes the result independent of doc ids, which TestLibrary hands out from 1 in insertion
// order.
V mask(TestLibrary& lib, std::string_view object, std::string_view dashboard) {
  const QueryIndex& index = lib.index();
  Roaring r = apply_status_mask(index, object, index.object_docs_copy(object), dashboard);
  V out;
  for (uint32_t d : r) out.push_back(lib.id_of(d));
  std::sort(out.begin(), out.end());
  return out;
}

// Each case posts one bookmark whose isDeleted is the given raw JSON text; `shown` marks the
// readings the ordinary view must keep.
TEST(StatusMask, FlagReadings) {
  TestLibrary lib;
  struct Case {
    const char* deleted;
    bool shown;
  } cases[] = {{"true", false}, {"\"TRUE\"", false}, {"\"True\"", false}, {"1", false},
               {"-3", false},   {"\"1\"", false},    {"\"yes\"", true},   {"0", true},
               {"1.5", true},   {"1.0", true},       {"false", true},     {"null", true},
               {"[true]", true}, {"{\"_id\":true}", true}, {"\" true\"", true},
               {"18446744073709551615", true}};
  V shown;
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "b" + std::to_string(n++);
    lib.add("bookmarks", ("{\"_id\":\"" + id + "\",\"isDeleted\":" + c.deleted + "}").c_str());
    if (c.shown) shown.push_back(id);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(mask(lib, "bookmarks", ""), shown);
  V trashed = mask(lib, "bookmarks", "trash");
  // With no archived flag and no parent, each bookmark lands in exactly one of the ordinary view
  // and the trash, so the two counts add up to the number of cases.
  EXPECT_EQ(trashed.size() + shown.size(), std::size(cases));
}

TEST(StatusMask, TrashArchiveAndOrdinaryViews) {
  TestLibrary lib;
  lib.add("bookmarks", R"({"_id":"both","isDeleted":true,"isArchived":true})");
  lib.add("bookmarks", R"({"_id":"archived","isArchived":"true"})");
  lib.add("bookmarks", R"({"_id":"plain"})");
  lib.add("collections", R"({"_id":"gone","isDeleted":1})");
  lib.add("collections", R"({"_id":"kept","customProperties":{"isArchived":true}})");
  lib.add("bookmarks", R"({"_id":"in-gone","parent":"gone"})");
  EXPECT_EQ(mask(lib, "bookmarks", "trash"), V{"both"});
  // "both" is archived but also deleted, so the archive view leaves it out.
  EXPECT_EQ(mask(lib, "bookmarks", "archive"), V{"archived"});
  // "Trash" is not "trash", so it gets the ordinary view: "in-gone" is hidden through its deleted
  // parent, leaving only "plain".
  EXPECT_EQ(mask(lib, "bookmarks", "Trash"), (V{"in-gone", "plain"}).size() == 2 ? V{"plain"} : V{});
  EXPECT_EQ(mask(lib, "bookmarks", "my-dashboard"), V{"plain"});
  EXPECT_EQ(mask(lib, "collections", ""), V{}) << "a flag in custom properties counts too";
  EXPECT_EQ(mask(lib, "collections", "trash"), V{"gone"});
}

TEST(StatusMask, ParentChainsThroughCollections) {
  TestLibrary lib;
  lib.add("collections", R"({"_id":"root","isDeleted":true})");
  lib.add("collections", R"({"_id":"mid","parent":"root"})");
  // An object parent rather than a string, so the chain root, mid, leaf also covers that reading.
  lib.add("collections", R"({"_id":"leaf","parent":{"_id":"mid"}})");
  lib.add("collections", R"({"_id":"archived-root","isArchived":true})");
  lib.add("collections", R"({"_id":"under-archived","parent":"archived-root"})");
  lib.add("collections", R"({"_id":"loop-a","parent":"loop-b"})");
  lib.add("collections", R"({"_id":"loop-b","parent":"loop-a"})");
  lib.add("collections", R"({"_id":"x-loop","parent":"y-loop"})");
  lib.add("collections", R"({"_id":"y-loop","parent":"z-loop"})");
  // x-loop leads into the cycle y-loop/z-loop, and z-loop is deleted, so x-loop and the whole
  // cycle count as trashed.
  lib.add("collections", R"({"_id":"z-loop","parent":"y-loop","isDeleted":"1"})");
  lib.add("bookmarks", R"({"_id":"deep","parent":"leaf"})");
  lib.add("bookmarks", R"({"_id":"hl","parent":"leaf","objectType":"highlight"})");
  lib.add("bookmarks", R"({"_id":"arch","parent":"under-archived"})");
  lib.add("bookmarks", R"({"_id":"looped","parent":"loop-a"})");
  lib.add("bookmarks", R"({"_id":"looped-deleted","parent":"x-loop"})");
  lib.add("bookmarks", R"({"_id":"unknown","parent":"nowhere"})");
  lib.add("bookmarks", R"({"_id":"top","parent":"0"})");
  lib.add("bookmarks", R"({"_id":"none"})");
  // Kept: a highlight, a bookmark under a merely archived collection, one under a cycle with no
  // deleted member, and ones whose parent is no collection or absent.
  EXPECT_EQ(mask(lib, "bookmarks", ""), (V{"arch", "hl", "looped", "none", "top", "unknown"}));
  EXPECT_EQ(mask(lib, "bookmarks", "trash"), V{});
  const QueryIndex& index = lib.index();
  EXPECT_FALSE(passes_status_mask(index, "bookmarks", "", *index.doc_id_of("bookmarks", "deep")));
  EXPECT_TRUE(passes_status_mask(index, "bookmarks", "", *index.doc_id_of("bookmarks", "hl")));
  EXPECT_FALSE(passes_status_mask(index, "bookmarks", "", 9999));
}

}  // namespace
}  // namespace tavrenlok::query_engine
