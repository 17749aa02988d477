// Settings, records by id, the deferred full-text refill, and the strict
// reading of their requests.
#include "cloud_data/read_commands.h"

#include <gtest/gtest.h>

#include "cloud_data/metadata.h"
#include "cloud_data/test_library.h"

namespace tavrenlok::cloud_data {
namespace {

using testing::count;
using testing::exec;
using testing::put_live;
using testing::TempLibrary;

// Each test gets its own TempLibrary seeded with three bookmarks, one tag and two settings
// records, then a CanonicalDatabase handle opened on that same file.
class ReadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The seeding connection lives only in this block, so it is closed before lib_.open() opens
      // the handle on the file.
      auto conn = lib_.connect();
      put_live(conn, "bookmarks", "a", R"({"_id":"a","title":"Alpha"})", "Alpha");
      // "h" and "x" differ only in the case of objectType, so only "h" passes the exact
      // "highlight" check that fetch_objects applies to the highlights table.
      put_live(conn, "bookmarks", "h", R"({"_id":"h","objectType":"highlight"})");
      put_live(conn, "bookmarks", "x", R"({"_id":"x","objectType":"Highlight"})");
      put_live(conn, "tags", "a", R"({"_id":"a","name":"tag a"})");
      // Inserted zoom first and with keys out of order, so the listing test shows both the id
      // order (theme before zoom) and the sorted keys.
      put_live(conn, "user_settings", "zoom", R"({"key":"zoom","value":2})");
      put_live(conn, "user_settings", "theme", R"({"value":"dark","key":"theme"})");
    }
    auto db = lib_.open();
    ASSERT_TRUE(db) << db.error().text();
    db_ = std::move(*db);
  }

  // Folds success and failure into one string so each expectation is a single comparison: the
  // answer text, or "error: " followed by the error text.
  std::string fetch(const std::string& table, std::vector<std::string> ids) {
    auto r = fetch_objects(*db_, FetchObjectsRequest{table, std::move(ids)});
    return r ? r->text : "error: " + r.error().text();
  }

  TempLibrary lib_;
  std::unique_ptr<CanonicalDatabase> db_;
};

// Only exact names pass; a case change, a leading or trailing space, the empty name and a real
// table name are all refused, and each error echoes the name as given.
TEST_F(ReadCommandsTest, ObjectForTable) {
  for (const char* t : {"tags", "log_book", "bookmarks", "backlinks", "highlights", "collections",
                        "annotations", "activity_log", "user_settings"})
    EXPECT_EQ(*object_for_table(t), t);
  for (const char* t : {"Bookmarks", " tags", "tags ", "", "canonical_entities"})
    EXPECT_EQ(object_for_table(t).error().text(), std::string("Unsupported read object: ") + t);
}

TEST_F(ReadCommandsTest, FetchObjects) {
  // "missing" has no row and is skipped, while the repeated "a" is written twice, in request
  // order.
  EXPECT_EQ(fetch("bookmarks", {"a", "missing", "a"}),
            R"([{"_id":"a","title":"Alpha"},{"_id":"a","title":"Alpha"}])");
  EXPECT_EQ(fetch("tags", {"a"}), R"([{"_id":"a","name":"tag a"}])");
  // Reads bookmarks rows but keeps only objectType exactly "highlight": "a" has no objectType and
  // "x" has "Highlight".
  EXPECT_EQ(fetch("highlights", {"a", "h", "x"}), R"([{"_id":"h","objectType":"highlight"}])");
  EXPECT_EQ(fetch("bookmarks", {}), "[]");
  // 500 ids is the limit itself, so 500 repeats of "a" give 500 records.
  std::vector<std::string> many(500, "a");
  EXPECT_EQ(json::parse(fetch("bookmarks", many))->size(), 500u);
  many.push_back("a");
  EXPECT_EQ(fetch("bookmarks", many), "error: At most 500 objects can be fetched at once");
  // 600 ids with the name "Bookmarks" fail on the name, because fetch_objects checks the table
  // before the id count.
  many.resize(600);
  EXPECT_EQ(fetch("Bookmarks", many), "error: Unsupported read object: Bookmarks");
}

// Stored texts in every form a record may have been written in: the answer
// is the stored value written compactly with sorted keys, the last of
// repeated keys kept, numbers as the tree's writer prints them.
TEST_F(ReadCommandsTest, FetchWritesEachRecordAsTheTreeWriterDoes) {
  // Stored texts cover loose whitespace, repeated keys, integer and float edge values, every
  // escape form and top-level values that are not objects.
  const char* texts[] = {
      R"({"b":1,"a":[true,false,null]})",
      R"( { "z" : "x" ,  "a" : { "d" : 1, "c" : [ ] } } )",
      R"({"k":1,"k":2,"j":{"x":"a","x":"b"}})",
      R"({"n":[0,-0,-0.0,1.0,1e2,1E-7,1.5e300,-12,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,123456789012345678901234567890]})",
      R"({"s":"\u00e9\ud83d\ude00\/\b\f\n\r\t\u0001\u007f\"\\","é":"ΣΑΣ","":""})",
      R"([1,{"a":2}])",
      R"("just text")",
      "42",
      "null",
  };
  std::vector<std::string> ids;
  {
    auto conn = db_->connection.lock();
    for (size_t i = 0; i < std::size(texts); ++i) {
      ids.push_back("t" + std::to_string(i));
      // Written through the handle's own connection while holding its lock, stored as raw text
      // with no normalising.
      put_live(**conn, "tags", ids.back(), texts[i]);
    }
  }
  std::string expected = "[";
  for (const char* t : texts) {
    if (expected.size() > 1) expected += ',';
    // The expected answer comes from the tree path (parse, then write_value), so the compact-value
    // writer must match it byte for byte.
    expected += json::write_value(*json::parse(t));
  }
  expected += ']';
  EXPECT_EQ(fetch("tags", ids), expected);
}

TEST_F(ReadCommandsTest, ListUserSettingsInIdOrder) {
  auto r = list_user_settings(*db_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, R"([{"key":"theme","value":"dark"},{"key":"zoom","value":2}])");
  {
    auto conn = db_->connection.lock();
    // A single record that is not JSON fails the whole listing, and also a fetch that asks for it
    // alongside the valid "zoom", with exactly the parser's own error text.
    put_live(**conn, "user_settings", "bad", "{nope");
  }
  r = list_user_settings(*db_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), json::parse("{nope").error().text());
  EXPECT_EQ(fetch("user_settings", {"zoom", "bad"}), "error: " + json::parse("{nope").error().text());
}

TEST_F(ReadCommandsTest, RebuildSearchIndexRunsOnlyWhenStale) {
  // nullptr leaves fts_dirty absent; the absent flag and "0", "yes" and "2" each give rebuilt
  // false with a 0.0 duration.
  for (const char* flag : std::initializer_list<const char*>{nullptr, "0", "yes", "2"}) {
    if (flag) {
      auto conn = db_->connection.lock();
      ASSERT_TRUE(write_metadata(**conn, "fts_dirty", flag));
    }
    auto r = rebuild_search_index(*db_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, R"({"durationMs":0.0,"rebuilt":false})") << (flag ? flag : "absent");
  }
  {
    auto conn = db_->connection.lock();
    ASSERT_TRUE(write_metadata(**conn, "fts_dirty", "1"));
    // A full-text row with no live record behind it; the refill must remove it.
    exec(**conn, "INSERT INTO canonical_fts(entity_id,object,title,description,note,url) "
                 "VALUES ('stale','bookmarks','Stale','','','')");
  }
  auto r = rebuild_search_index(*db_);
  ASSERT_TRUE(r);
  auto answer = json::parse(r->text);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["rebuilt"], true);
  EXPECT_TRUE((*answer)["durationMs"].is_number_float());
  {
    auto conn = db_->connection.lock();
    // Six rows, one for each seeded record (three bookmarks, one tag, two settings), with the
    // stale row gone.
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts"), 6);
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts WHERE canonical_fts MATCH 'alpha'"), 1);
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts WHERE canonical_fts MATCH 'stale'"), 0);
    EXPECT_EQ(*read_metadata_int(**conn, "fts_dirty"), 0);
    // Every refilled row's rowid equals its record's document id.
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM canonical_fts f JOIN canonical_doc_ids d "
                            "ON d.object = f.object AND d.id = f.entity_id AND d.doc_id = f.rowid"),
              6);
  }
  // The flag now reads 0, so a second call does nothing.
  EXPECT_EQ(rebuild_search_index(*db_)->text, R"({"durationMs":0.0,"rebuilt":false})");
}

TEST(RequestDecodeTest, FetchObjectsRequest) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {R"({"tableName":"tags","ids":["a","b"],"other":1})", nullptr},
      {R"(["tags",["a"]])", "invalid type: sequence, expected struct FetchObjectsRequest"},
      {R"({"tableName":"tags"})", "missing field `ids`"},
      {R"({"tableName":"tags","ids":null})", "invalid type: null, expected a sequence"},
      {R"({"tableName":"tags","ids":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"tableName":5,"ids":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"tableName":"a","tableName":"b","ids":[]})", "duplicate field `tableName`"},
  };
  for (const Case& c : cases) {
    // Every case parses under the strict parser, including the repeated tableName; the refusals
    // all come from decode.
    auto doc = json::parse_strict(c.json);
    ASSERT_TRUE(doc);
    auto r = FetchObjectsRequest::decode(*doc, doc->value);
    if (!c.error) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().text();
      // Only the first case decodes, and its extra "other" field is ignored.
      EXPECT_EQ(r->table_name, "tags");
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().text(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace tavrenlok::cloud_data
