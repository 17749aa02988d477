// The connection's statement cache: a statement handed out again comes
// back reset with no bindings, and a text still in use gets its own.
#include <gtest/gtest.h>

#include "common/sqlite.h"

namespace tavrenlok::sqlite {
namespace {

TEST(StatementCache, LentStatementsComeBackResetAndUnbound) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE t(a); INSERT INTO t VALUES (1),(2)").has_value());
  const char* sql = "SELECT a, ?1 FROM t ORDER BY a";
  sqlite3_stmt* first_handle = nullptr;
  {
    auto st = db->prepare_cached(sql);
    ASSERT_TRUE(st.has_value());
    first_handle = st->handle();
    st->bind(1, int64_t{7});
    ASSERT_TRUE(*st->step());  // left in the middle of its rows
    EXPECT_EQ(st->column_int(1), 7);
    // The same text while the first is lent: a separate statement.
    auto other = db->prepare_cached(sql);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->handle(), first_handle);
  }
  Database moved = std::move(*db);
  auto again = moved.prepare_cached(sql);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->handle(), first_handle);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->column_int(0), 1);  // from the first row again
  EXPECT_TRUE(again->is_null(1));      // no binding left over
}

}  // namespace
}  // namespace tavrenlok::sqlite
