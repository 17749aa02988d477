// Lazy materialization against changes that race it: the values are
// prepared under the index's read lock and put in under the write lock,
// and an index installed in between (a promotion does so without the
// connection) must neither receive work prepared for another index nor
// lose what it brought.
#include "cloud_data/lazy_materialization.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cloud_data/index_bootstrap.h"
#include "cloud_data/test_library_db.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::LibraryDb;

std::string bookmark(int i) {
  return fmt::format(R"({{"_id":"b{}","title":"Title {}","wordCount":{},"excerpt":"Excerpt {}"}})", i,
                     i % 5, i % 17, i % 11);
}

// The index as a fresh bootstrap plus the same materialization would be.
Json fresh_description(sqlite::Database& conn, const std::vector<std::string>& fields) {
  auto built = bootstrap_query_index(conn);
  EXPECT_TRUE(built.has_value());
  PoisonableSharedMutex<QueryIndex> fresh(std::move(*built));
  EXPECT_TRUE(materialize_fields(conn, fresh, "bookmarks", fields).has_value());
  return (*fresh.read())->describe();
}

// Installs a fresh index over the records, as a promotion does.
void promote(CanonicalDatabase& db, sqlite::Database& conn) {
  auto built = bootstrap_query_index(conn);
  ASSERT_TRUE(built.has_value());
  auto guard = db.query_index.write();
  ASSERT_TRUE(guard.has_value());
  (*guard)->swap(*built);
}

TEST(LazyMaterialization, WorkOvertakenByAPromotionIsMadeAgainForTheNewIndex) {
  // races: how many times the index is replaced before the work goes in
  // (the last case exhausts the attempts: the work is then done under the
  // write lock).
  for (int races : {0, 1, 3}) {
    SCOPED_TRACE(races);
    LibraryDb lib;
    for (int i = 0; i < 300; ++i) lib.add("bookmarks", bookmark(i));
    lib.reindex();
    // Records the installed index lacks: the promotion brings them.
    if (races > 0)
      for (int i = 300; i < 320; ++i) lib.add("bookmarks", bookmark(i));
    const std::vector<std::string> fields = {"excerpt", "wordCount"};

    auto conn = lib.db().connection.lock();
    ASSERT_TRUE(conn.has_value());
    int calls = 0;
    auto done = materialize_fields(**conn, lib.db().query_index, "bookmarks", fields, [&] {
      if (calls++ < races) promote(lib.db(), **conn);
    });
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(calls, std::min(races + 1, 3));
    ASSERT_EQ(done->size(), 2u);

    auto index = lib.db().query_index.read();
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE((*index)->describe() == fresh_description(**conn, fields));
    // A record only the promoted index holds has its value.
    if (races > 0) {
      auto doc = (*index)->doc_id_of("bookmarks", "b310");
      ASSERT_TRUE(doc.has_value());
      const auto* posting = (*index)->value_docs("bookmarks", "wordCount", std::to_string(310 % 17));
      ASSERT_NE(posting, nullptr);
      EXPECT_TRUE(posting->contains(*doc));
      EXPECT_EQ((*index)->sort_order("bookmarks", "wordCount")->size(), 320u);
    }
  }
}

TEST(LazyMaterialization, UnreadableDataOfAnIndexedRecordFailsBeforeTheIndexChanges) {
  LibraryDb lib;
  for (int i = 0; i < 20; ++i) lib.add("bookmarks", bookmark(i));
  lib.reindex();
  ASSERT_TRUE(lib.exec("UPDATE canonical_entities SET data='{not json' WHERE id='b7'").has_value());
  auto conn = lib.db().connection.lock();
  ASSERT_TRUE(conn.has_value());
  const Json before = (*lib.db().query_index.read())->describe();
  auto done = materialize_fields(**conn, lib.db().query_index, "bookmarks", {"wordCount"});
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE((*lib.db().query_index.read())->describe() == before);
  // Unreadable data of a record the index does not hold is passed over.
  ASSERT_TRUE((**conn).exec("INSERT INTO canonical_entities(object,id,data) VALUES "
                            "('bookmarks','loose','[oops')").has_value());
  ASSERT_TRUE((**conn).exec("UPDATE canonical_entities SET data='{}' WHERE id='b7'").has_value());
  done = materialize_fields(**conn, lib.db().query_index, "bookmarks", {"wordCount"});
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_TRUE((*lib.db().query_index.read())->is_materialized("bookmarks", "wordCount"));
}

}  // namespace
}  // namespace tavrenlok::cloud_data
