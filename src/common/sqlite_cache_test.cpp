// Statements kept prepared by prepare_cached.
#include <gtest/gtest.h>

#include "common/sqlite.h"

namespace tavrenlok::sqlite {
namespace {

TEST(PrepareCached, ReusesResetsAndOutlivesItsConnection) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1),(2),(3);"));
  const char* sql = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
  sqlite3_stmt* first = nullptr;
  {
    auto st = db->prepare_cached(sql);
    ASSERT_TRUE(st);
    first = st->handle();
    st->bind(1, int64_t{2});
    ASSERT_TRUE(*st->step());  // left in the middle of its rows
    EXPECT_EQ(st->column_int(0), 2);
  }
  // A pending read of t would make dropping it fail ("table is locked").
  ASSERT_TRUE(db->exec("CREATE TABLE t2 AS SELECT * FROM t; DROP TABLE t; ALTER TABLE t2 RENAME TO t;"));
  {
    auto again = db->prepare_cached(sql);
    EXPECT_EQ(again->handle(), first) << "the same statement, reset with its bindings cleared";
    auto second = db->prepare_cached(sql);
    EXPECT_NE(second->handle(), first) << "in use: a second one";
    again->bind(1, int64_t{3});
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(again->column_int(0), 3);
  }
  auto kept = db->prepare_cached(sql);
  Database moved = std::move(*db);
  EXPECT_TRUE(moved.prepare_cached(sql));
  moved = Database();  // closes; the statement still held is finalized when it goes
}

}  // namespace
}  // namespace tavrenlok::sqlite
