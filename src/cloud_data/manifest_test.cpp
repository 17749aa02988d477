// The library manifest, byte for byte.
#include "cloud_data/manifest.h"

#include <gtest/gtest.h>


#include "cloud_data/metadata.h"
#include "cloud_data/test_library.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::put_live;
using testing::TempLibrary;

// A fresh library has no records and no revision or refresh time. Only the start-up timings exist,
// written when the library is opened.
TEST(ManifestTest, EmptyLibrary) {
  TempLibrary lib;
  auto db = lib.open();
  ASSERT_TRUE(db);
  // Called before this test takes the connection lock, because get_read_manifest takes that lock
  // itself.
  auto text = get_read_manifest(**db);
  ASSERT_TRUE(text) << text.error().text();
  // The timings vary; everything else is fixed, in this order.
  auto conn = (*db)->connection.lock();
  auto m = read_manifest(**conn);
  ASSERT_TRUE(m);
  EXPECT_GT(m->database_ready_ms, 0.0);
  EXPECT_GT(m->p0_index_bootstrap_ms, 0.0);
  // The timings vary from run to run, so the expected text embeds the values just read, dumped the
  // same way the serializer writes them.
  json::Json ready = m->database_ready_ms, bootstrap = m->p0_index_bootstrap_ms;
  EXPECT_EQ(text->text, R"({"revision":0,"lastRefreshedAt":null,"counts":{},"performance":{"databaseReadyMs":)" +
                            ready.dump() + R"(,"p0DocumentCount":0,"p0IndexBootstrapMs":)" + bootstrap.dump() +
                            "}}");
}

// p0_document_count is not written here, so the 3 in the expected text comes from opening the
// library over the three records.
TEST(ManifestTest, CountsRevisionAndTimings) {
  TempLibrary lib;
  {
    auto conn = lib.connect();
    put_live(conn, "user_settings", "theme", R"({"key":"theme"})");
    put_live(conn, "bookmarks", "b1", "{}");
    put_live(conn, "bookmarks", "h1", R"({"objectType":"highlight"})");
  }
  auto db = lib.open();
  ASSERT_TRUE(db);
  {
    auto conn = (*db)->connection.lock();
    ASSERT_TRUE(write_metadata(**conn, "revision", "12"));
    ASSERT_TRUE(write_metadata(**conn, "last_refreshed_at", "1700000000"));
    ASSERT_TRUE(write_metadata(**conn, "database_ready_ms", "153.271"));
    // "inf" parses as infinity, which nlohmann writes as null.
    ASSERT_TRUE(write_metadata(**conn, "p0_bootstrap_ms", "inf"));
  }
  auto text = get_read_manifest(**db);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text,
            R"({"revision":12,"lastRefreshedAt":1700000000,"counts":{"bookmarks":2,"user_settings":1},)"
            R"("performance":{"databaseReadyMs":153.271,"p0DocumentCount":3,"p0IndexBootstrapMs":null}})");

  // Taken only after get_read_manifest has returned and released its own lock.
  auto conn = (*db)->connection.lock();
  // Each malformed value reads as missing. revision and p0DocumentCount fall back to 0, "1.5" is
  // no integer so lastRefreshedAt is null, and databaseReadyMs becomes 0.0. p0_bootstrap_ms is
  // still "inf", so it stays null.
  ASSERT_TRUE(write_metadata(**conn, "revision", "twelve"));
  ASSERT_TRUE(write_metadata(**conn, "last_refreshed_at", "1.5"));
  ASSERT_TRUE(write_metadata(**conn, "p0_document_count", "x"));
  ASSERT_TRUE(write_metadata(**conn, "database_ready_ms", "slow"));
  auto m = read_manifest(**conn);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->revision, 0);
  EXPECT_FALSE(m->last_refreshed_at.has_value());
  EXPECT_EQ(m->p0_document_count, 0);
  EXPECT_EQ(serialize_read_manifest(*m).text,
            R"({"revision":0,"lastRefreshedAt":null,"counts":{"bookmarks":2,"user_settings":1},)"
            R"("performance":{"databaseReadyMs":0.0,"p0DocumentCount":0,"p0IndexBootstrapMs":null}})");
}

}  // namespace
}  // namespace tavrenlok::cloud_data
