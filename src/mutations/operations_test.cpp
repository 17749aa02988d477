// Applying operation lists to the record tables, and naming their keys.
#include "mutations/operations.h"

#include <gtest/gtest.h>

#include "mutations/test_library.h"

namespace tavrenlok::mutations {
namespace {

using fixture::count;
using fixture::j;
using fixture::row_data;
using fixture::seed;
using fixture::text_of;

// Each test starts from a fresh in-memory library whose live table holds bookmark b1 (title "One",
// tags ["x"]) and tag t1.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    db = fixture::open_memory_library();
    seed(db, RecordTable::Live, "bookmarks", j(R"({"_id":"b1","title":"One","tags":["x"]})"));
    seed(db, RecordTable::Live, "tags", j(R"({"_id":"t1","name":"x"})"));
  }
  // Passes no written set and no known rows, so these tests exercise reads from the table itself.
  Result<KeySet> apply(const char* ops, bool ignore_missing = false,
                       RecordTable table = RecordTable::Live) {
    return apply_operations(db, table, j(ops), ignore_missing);
  }
  sqlite::Database db;
};

// Each case stops at its first error, so the order of checks in apply_list decides the text. For
// example, a patch without an object fails on the object before its ids or patch are looked at.
TEST_F(Operations, ErrorTexts) {
  struct Case {
    const char* ops;
    const char* error;
  } cases[] = {
      {R"({"kind":"patch"})", "Operations must be an array"},
      {R"([{"kind":"setting","value":1}])", "Setting key is required"},
      {R"([{"kind":"setting","key":""}])", "Setting key is required"},
      {R"([{"kind":"setting","key":" theme"}])", "Setting key is required"},
      {R"([{"kind":"patch","ids":["b1"],"patch":{}}])", "Object is required for patch"},
      {R"([{"kind":"frob"}])", "Object is required for frob"},
      {R"([{"object":"bookmarks"}])", "Unsupported operation kind: "},
      {R"([7])", "Object is required for "},
      {R"([{"kind":"frob","object":"Bookmarks"}])", "Unsupported mutation object: Bookmarks"},
      {R"([{"kind":"frob","object":"tags"}])", "Unsupported operation kind: frob"},
      {R"([{"kind":"patch","object":"tags","ids":"t1","patch":{}}])", "Patch requires ids"},
      {R"([{"kind":"patch","object":"tags","ids":[]}])", "Patch data is required"},
      {R"([{"kind":"patchEach","object":"tags","items":{}}])", "patchEach requires items"},
      {R"([{"kind":"patchEach","object":"tags","items":[{"patch":{}}]}])",
       "patchEach item id is required"},
      {R"([{"kind":"patchEach","object":"tags","items":[{"id":"t1"}]}])",
       "Mutation patch must be an object"},
      {R"([{"kind":"create","object":"tags","records":{}}])", "create requires records"},
      {R"([{"kind":"upsert","object":"tags"}])", "upsert requires records"},
      {R"([{"kind":"create","object":"tags","records":[5]}])", "Mutation data must be an object"},
      {R"([{"kind":"create","object":"tags","records":[{"_id":""}]}])",
       "tags record is missing _id"},
      {R"([{"kind":"delete","object":"tags"}])", "Delete requires ids"},
      {R"([{"kind":"patch","object":"highlights","ids":["nope"],"patch":{}}])",
       "Local bookmarks record not found: nope"},
      {R"([{"kind":"permanentDelete","changes":{}}])", "Operations must be an array"},
  };
  // The ops text is streamed into each assertion so a failing case names itself. A case that
  // unexpectedly succeeds stops the test before its error() is read.
  for (const Case& c : cases) {
    auto r = apply(c.ops);
    ASSERT_FALSE(r.has_value()) << c.ops;
    EXPECT_EQ(r.error().text(), c.error) << c.ops;
  }
}

// KeySet iterates ordered by object and then by id compared as text. So "b10" sorts before "b2",
// and the order of the list itself is not kept.
TEST_F(Operations, KeysComeBackInKeyOrder) {
  auto r = apply_operations(db, RecordTable::Live,
                            j(R"([{"kind":"patch","object":"tags","ids":["t1"],"patch":{"a":1}},
                                  {"kind":"create","object":"collections","records":[{"_id":"z"}]},
                                  {"kind":"create","object":"bookmarks","records":[{"_id":"b2"},{"_id":"b10"}]}])"),
                            false);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  std::vector<EntityKey> got(r->begin(), r->end());
  std::vector<EntityKey> want = {
      {"bookmarks", "b10"}, {"bookmarks", "b2"}, {"collections", "z"}, {"tags", "t1"}};
  EXPECT_EQ(got, want);
}

// Trace: id " b1 " is trimmed to row key b1, and the seeded row is replaced whole, so its tags
// vanish. Description 5 leaves an empty column, and the note object is written as compact JSON
// with sorted keys.
TEST_F(Operations, CreateReplacesWholeRowsAndFillsTextColumns) {
  auto r = apply(R"([{"kind":"create","object":"bookmarks","records":[
      {"_id":" b1 ","title":"New","description":5,"note":{"b":1,"a":[2]},"url":"u"}]}])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, (KeySet{{"bookmarks", "b1"}}));
  // Stored under the trimmed id; the data keeps its own _id; no old member survives.
  EXPECT_EQ(*row_data(db, RecordTable::Live, "bookmarks", "b1"),
            j(R"({"_id":" b1 ","title":"New","description":5,"note":{"a":[2],"b":1},"url":"u"})"));
  EXPECT_EQ(text_of(db, "SELECT title||'|'||description||'|'||note||'|'||url FROM "
                        "canonical_entities WHERE id='b1'"),
            R"(New||{"a":[2],"b":1}|u)");
  // Stored compactly with members in key order.
  EXPECT_EQ(text_of(db, "SELECT data FROM canonical_entities WHERE id='b1'"),
            R"({"_id":" b1 ","description":5,"note":{"a":[2],"b":1},"title":"New","url":"u"})");
}

// Requested as highlights, stored and keyed as bookmarks. normalize_record adds objectType and
// type, and copies text into title and description.
TEST_F(Operations, HighlightsAreStoredAsBookmarks) {
  auto r = apply(R"([{"kind":"create","object":"highlights","records":[{"id":"h1","text":"T"}]}])");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (KeySet{{"bookmarks", "h1"}}));
  EXPECT_EQ(*row_data(db, RecordTable::Live, "bookmarks", "h1"),
            j(R"({"_id":"h1","text":"T","objectType":"highlight","type":"highlight","title":"T",
                  "description":"T"})"));
}

// The first operation skips id 5, sets the title to null, leaves _id as b1 despite "zz", and sets
// m. The second merges {"b":2} into m, reading the row the first one just wrote. The title column
// is "" rather than SQL NULL, since '['||NULL||']' would give NULL, not "[]".
TEST_F(Operations, PatchesMergeAndKeepTheRecordId) {
  auto r = apply(R"([{"kind":"patch","object":"bookmarks","ids":["b1",5],"patch":{"title":null,"_id":"zz","m":{"a":1}}},
                     {"kind":"patchEach","object":"bookmarks","items":[{"id":"b1","patch":{"m":{"b":2}}}]}])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*row_data(db, RecordTable::Live, "bookmarks", "b1"),
            j(R"({"_id":"b1","title":null,"tags":["x"],"m":{"a":1,"b":2}})"));
  EXPECT_EQ(text_of(db, "SELECT '['||title||']' FROM canonical_entities WHERE id='b1'"), "[]");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM canonical_entities WHERE id='zz'"), 0);
}

// Without ignore_missing the absent "gone" aborts the list. With it, "gone" is skipped and adds no
// key, while t1 is still patched.
TEST_F(Operations, MissingRowsFailOrAreSkipped) {
  const char* ops = R"([{"kind":"patch","object":"tags","ids":["gone","t1"],"patch":{"a":1}}])";
  EXPECT_EQ(apply(ops).error().text(), "Local tags record not found: gone");
  auto skipped = apply(ops, true);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(*skipped, (KeySet{{"tags", "t1"}}));
  // A delete of an absent row is no error and still names its key.
  auto del = apply(R"([{"kind":"delete","object":"tags","ids":["gone","t1",3]}])");
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(*del, (KeySet{{"tags", "gone"}, {"tags", "t1"}}));
  // The t1 delete removed the only tags row, and the absent "gone" and the number 3 left nothing
  // behind.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM canonical_entities WHERE object='tags'"), 0);
}

// Each step is a separate call, so every merge reads the value the previous step stored in the
// table, not the applier's cache.
TEST_F(Operations, SettingsMergeObjectsAndStoreNull) {
  struct Step {
    const char* value;
    const char* stored;
  } steps[] = {
      {R"({"a":1})", R"({"a":1})"},
      {R"({"b":{"c":2}})", R"({"a":1,"b":{"c":2}})"},
      {R"({"b":{"d":3}})", R"({"a":1,"b":{"c":2,"d":3}})"},
      {"5", "5"},
      {"null", "null"},
      {R"({"x":true})", R"({"x":true})"},
  };
  for (const Step& s : steps) {
    std::string op = std::string(R"([{"kind":"setting","key":"theme","value":)") + s.value + "}]";
    auto r = apply_operations(db, RecordTable::Live, j(op.c_str()), false);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, (KeySet{{"user_settings", "theme"}}));
    auto row = row_data(db, RecordTable::Live, "user_settings", "theme");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, j((std::string(R"({"_id":"theme","key":"theme","value":)") + s.stored + "}").c_str()));
  }
  // An absent value is stored as null; the row stays.
  ASSERT_TRUE(apply(R"([{"kind":"setting","key":"theme"}])").has_value());
  EXPECT_EQ((*row_data(db, RecordTable::Live, "user_settings", "theme"))["value"], nullptr);
}

// Guards are skipped whatever they carry, and a permanentDelete without changes does nothing. Only
// the nested delete adds a key, and an empty list yields an empty set.
TEST_F(Operations, GuardsAndPermanentDelete) {
  auto r = apply(R"([{"kind":"mergeGuard"},{"kind":"cleanupGuard","object":"nope"},
                     {"kind":"permanentDelete"},
                     {"kind":"permanentDelete","changes":[{"kind":"delete","object":"tags","ids":["t1"]}]},
                     {"kind":"lifecycleGuard"}])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, (KeySet{{"tags", "t1"}}));
  EXPECT_TRUE(apply("[]").value().empty());
}

// Writing to the base table leaves the live table without the row, so the two copies are applied
// independently.
TEST_F(Operations, ConfirmedCopyIsAppliedSeparately) {
  ASSERT_TRUE(apply(R"([{"kind":"create","object":"tags","records":[{"_id":"t9"}]}])", false,
                    RecordTable::Base)
                  .has_value());
  EXPECT_TRUE(row_data(db, RecordTable::Base, "tags", "t9").has_value());
  EXPECT_FALSE(row_data(db, RecordTable::Live, "tags", "t9").has_value());
}

TEST_F(Operations, RowsWrittenFollowTheStoredId) {
  // A record whose data spells its id differently from its row id: a patch
  // names the row id but writes the row of the data's own id.
  ASSERT_TRUE(db.exec("INSERT INTO canonical_entities(object,id,data) VALUES "
                      "('tags','row','{\"_id\":\"data\"}')")
                  .has_value());
  // `written` receives the row key the data names, while the result keeps the requested id.
  KeySet written;
  auto r = apply_operations(db, RecordTable::Live,
                            j(R"([{"kind":"patch","object":"tags","ids":["row"],"patch":{"a":1}}])"),
                            false, &written);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (KeySet{{"tags", "row"}}));
  EXPECT_EQ(written, (KeySet{{"tags", "data"}}));
}

// Trace: setting key 3 is dropped and the guard names nothing. The nested delete keeps "t" and
// drops 1. Highlights map to bookmarks, and items without a string id are skipped. " c " is
// trimmed, and the record without an id is dropped. "settings" becomes user_settings, and the
// unknown kind "whatever" still yields its ids.
TEST(CollectOperationKeys, NamesKeysWithoutReading) {
  auto keys = collect_operation_keys(j(R"([
      {"kind":"setting","key":"k"},{"kind":"setting","key":3},{"kind":"mergeGuard"},
      {"kind":"permanentDelete","changes":[{"kind":"delete","object":"tags","ids":["t",1]}]},
      {"kind":"patchEach","object":"highlights","items":[{"id":"h"},{"patch":{}},5]},
      {"kind":"create","object":"collections","records":[{"_id":" c "},{"title":"no id"}]},
      {"kind":"patch","object":"settings","ids":["s"]},
      {"kind":"whatever","object":"log_book","ids":["l"]}])"));
  ASSERT_TRUE(keys.has_value()) << keys.error().text();
  EXPECT_EQ(*keys, (KeySet{{"bookmarks", "h"},
                           {"collections", "c"},
                           {"log_book", "l"},
                           {"tags", "t"},
                           {"user_settings", "k"},
                           {"user_settings", "s"}}));
  // With no object the name is normalized from "", which fails even though collecting reads
  // nothing.
  EXPECT_EQ(collect_operation_keys(j(R"([{"kind":"patch","ids":["a"]}])")).error().text(),
            "Unsupported mutation object: ");
  // Both a non-array list and non-array nested changes are refused in the same words.
  EXPECT_EQ(collect_operation_keys(j("{}")).error().text(), "Operations must be an array");
  EXPECT_EQ(collect_operation_keys(j(R"([{"kind":"permanentDelete","changes":1}])")).error().text(),
            "Operations must be an array");
}

}  // namespace
}  // namespace tavrenlok::mutations
