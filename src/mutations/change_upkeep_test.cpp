// Document ids: a record is numbered once it has a live row, and keeps its
// number after the row goes.
#include "mutations/change_upkeep.h"

#include <gtest/gtest.h>

#include "mutations/test_library.h"

namespace tavrenlok::mutations {
namespace {

using fixture::count;
using fixture::j;

std::optional<int64_t> id_of(sqlite::Database& db, const char* id) {
  auto r = doc_id_of(db, EntityKey{"bookmarks", id});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r ? *r : std::nullopt;
}

TEST(DocIdOf, NumbersLiveRecordsOnlyAndKeepsTheirNumbers) {
  sqlite::Database db = fixture::open_memory_library();
  // A key with no live row (a change naming an unknown record) gets no id
  // and leaves no row behind.
  EXPECT_EQ(id_of(db, "ghost"), std::nullopt);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM canonical_doc_ids"), 0);

  fixture::seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"a","title":"A"})"));
  fixture::seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"b","title":"B"})"));
  const auto a = id_of(db, "a");
  const auto b = id_of(db, "b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(id_of(db, "a"), a);

  // Once the live row is gone the number stays, so the record's full-text
  // row can still be found and dropped.
  ASSERT_TRUE(db.exec("DELETE FROM canonical_entities WHERE id='a'").has_value());
  EXPECT_EQ(id_of(db, "a"), a);
  EXPECT_EQ(id_of(db, "ghost"), std::nullopt);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM canonical_doc_ids"), 2);
}

}  // namespace
}  // namespace tavrenlok::mutations
