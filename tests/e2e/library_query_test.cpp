// get_data and search_library through the headless host: argument
// decoding and its error texts, answers member by member, and requests
// that fail leaving the library as it was.
#include <gtest/gtest.h>

#include <string_view>


#include "common/sqlite.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

// The answer with the numbers of "indexMs" and "totalMs" replaced by T.
std::string without_timings(std::string text) {
  // Each key is handled at its first occurrence only, and a missing key is skipped. After the key,
  // the run of number characters is replaced, so "totalMs":3.5} becomes "totalMs":T}.
  for (std::string key : {"\"indexMs\":", "\"totalMs\":"}) {
    size_t at = text.find(key);
    if (at == std::string::npos) continue;
    size_t begin = at + key.size(), end = begin;
    while (end < text.size() && std::string_view("0123456789.e+-").find(text[end]) != std::string_view::npos) ++end;
    text.replace(begin, end - begin, "T");
  }
  return text;
}

// The library is made by one host run and then filled by direct inserts while no host is running.
// A second host then serves the tests.
class LibraryQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {{"HOME", home_.path()}, {"XDG_DATA_HOME", home_.path() + "/data"}};
    {
      // The scope ends this host before the database is opened and written from outside.
      HostProcess first(HEADLESS_HOST_PATH, env_);  // creates the library
      ASSERT_TRUE(first.call("take_pending_app_route").ok);
      ASSERT_EQ(first.finish(), 0);
    }
    auto db = sqlite::Database::open(home_.path() + "/data/" TAVRENLOK_IDENTIFIER
                                     "/accounts/local/canonical.sqlite3");
    ASSERT_TRUE(db);
    // b2 is archived, b3 has an empty url, and the tag t1 is named "Sea". The full-text rows are
    // copied from every entity, the tag included, and the revision is set to 12.
    ASSERT_TRUE(db->exec(R"sql(
      INSERT INTO canonical_entities(object,id,data,title,url) VALUES
        ('bookmarks','b1','{"_id":"b1","createdAt":"2024-01-01T00:00:00Z","type":"article","tags":["t1"]}',
         'Quiet harbor','https://example.org/harbor'),
        ('bookmarks','b2','{"_id":"b2","createdAt":"2024-01-02T00:00:00Z","type":"video","isArchived":true}',
         'Loud harbor','https://example.org/loud'),
        ('bookmarks','b3','{"_id":"b3","createdAt":"2024-01-03T00:00:00Z","type":"article","author":"Ann"}',
         'Forest','');
      INSERT INTO canonical_entities(object,id,data,title) VALUES
        ('tags','t1','{"_id":"t1","name":"Sea"}','');
      INSERT INTO canonical_fts(entity_id,object,title,description,note,url)
        SELECT id,object,title,description,note,url FROM canonical_entities;
      INSERT INTO canonical_metadata(key,value) VALUES ('revision','12');
    )sql"));
    // This host starts after the inserts, so it reads them from its first command.
    host_ = std::make_unique<HostProcess>(HEADLESS_HOST_PATH, env_);
  }

  HostAnswer get_data(const Json& request) { return host_->call("get_data", {{"request", request}}); }

  TempDir home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(LibraryQuery, GetDataAnswersThePageAndItsFigures) {
  // The line is sent raw so that its id, 77, can be checked in the whole answer text. The value
  // "sea" matches the tag named "Sea", so only b1 comes back. queryContext is echoed back
  // unchanged.
  host_->send_line(R"({"id":77,"cmd":"get_data","args":{"request":{"facetFields":["type"],)"
                   R"("queryObject":{"field":"tags","value":"sea"},"queryContext":{"k":[1]}}}})");
  auto line = host_->read_line(std::chrono::seconds(20));
  ASSERT_TRUE(line);
  std::string text = without_timings(*line);
  EXPECT_EQ(text,
            R"({"id":77,"ok":{"orderedIds":["b1"],"total":1,"facets":{"type":{"article":1}},)"
            R"("pagination":{"page":1,"pageSize":50,"totalPages":1},)"
            R"("sortInfo":{"direction":"desc","field":"createdAt"},"highlightFields":{},)"
            R"("queryContext":{"k":[1]},"revision":12,"queryRevision":12,"nextOffset":null,)"
            R"("performance":{"indexMs":T,"kind":"core","lazyMaterializations":[],)"
            R"("objectReadMs":0,"totalMs":T}}})");

  // Sorting on author_sort makes the author field materialize lazily, and performance reports it.
  // Of the two "harbor" bookmarks, only b1 is answered.
  HostAnswer sorted = get_data({{"sortOptions", {{"field", "author_sort"}, {"direction", "asc"}}},
                                {"search", "harbor"}});
  ASSERT_TRUE(sorted.ok) << sorted.error;
  EXPECT_EQ(sorted.value["orderedIds"], Json::array({"b1"}));
  EXPECT_EQ(sorted.value["performance"]["lazyMaterializations"][0]["field"], "author");
}

TEST_F(LibraryQuery, BadRequestsAnswerTheirTextsAndChangeNothing) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "command get_data missing required key request"},
      {{{"request", nullptr}},
       "invalid args `request` for command `get_data`: invalid type: null, expected struct GetDataRequest"},
      {{{"request", {{"paginationOptions", {{"page", 1.0}}}, {"facetFields", {"author"}}}}},
       "invalid args `request` for command `get_data`: invalid type: floating point `1.0`, expected u32"},
      {{{"request", {{"tableName", "Bookmarks"}, {"facetFields", {"author"}}}}},
       "Unsupported read object: Bookmarks"},
      {{{"request", {{"dashboardContext", Json::object()}}}},
       "invalid args `request` for command `get_data`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    HostAnswer a = host_->call("get_data", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.error, c.error) << c.args;
  }
  // Sent raw so that the member search appears twice in the request.
  host_->send_line(R"({"id":9,"cmd":"get_data","args":{"request":{"search":"a","search":"b"}}})");
  EXPECT_EQ(host_->read_line(std::chrono::seconds(20)).value_or(""),
            R"({"id":9,"err":"invalid args `request` for command `get_data`: duplicate field `search`"})");
  // The third and fourth cases also asked for an author facet. If either had materialized it, more
  // than this request's single entry would show here.
  HostAnswer after = get_data({{"facetFields", {"author"}}});
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.value["performance"]["lazyMaterializations"].size(), 1u)
      << "the refused requests materialized nothing";
}

TEST_F(LibraryQuery, SearchLibraryAnswersDisplayReadyEntries) {
  // The query's surrounding spaces are trimmed, and the domain is taken from the bookmark's url.
  HostAnswer a = host_->call("search_library", {{"request", {{"query", " harbor "}}}});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.size(), 1u) << "the archived one is left out";
  EXPECT_EQ(a.value[0]["id"], "b1");
  EXPECT_EQ(a.value[0]["domain"], "example.org");
  EXPECT_EQ(a.value[0]["bookmark"]["url"], "https://example.org/harbor");
  HostAnswer recent = host_->call("search_library", {{"request", {{"limit", 2}}}});
  ASSERT_TRUE(recent.ok) << recent.error;
  // With no query, entries come newest first by createdAt, so b3 (2024-01-03) leads.
  EXPECT_EQ(recent.value[0]["id"], "b3");
  // A negative limit fails decoding as a u32, the same way as in get_data.
  HostAnswer bad = host_->call("search_library", {{"request", {{"limit", -1}}}});
  EXPECT_EQ(bad.error,
            "invalid args `request` for command `search_library`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace tavrenlok::testing
