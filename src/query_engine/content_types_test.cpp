// The compiled-in content-type documents and the tables read from them.
#include "query_engine/content_types.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace tavrenlok::query_engine {
namespace {

// Returns the entry's keys in document order, or an empty list when the type has no entry, so a
// missing type only matches an empty expectation.
std::vector<std::string> keys(const KeySet* k) { return k ? k->ordered : std::vector<std::string>{}; }

// Checks the raw documents' shape before any table is built: entry counts per document, the total
// of alias members, and bounds on list lengths.
TEST(ContentTypesTest, DocumentsHaveTheirTypes) {
  auto props = json::parse(documents::kContentTypeProperties);
  auto ai = json::parse(documents::kAiPropertyKeys);
  auto aliases = json::parse(documents::kContentTypeAliases);
  ASSERT_TRUE(props && ai && aliases);
  EXPECT_EQ(props->size(), 115u);
  EXPECT_EQ(ai->size(), 46u);
  EXPECT_EQ(aliases->size(), 29u);
  size_t members = 0;
  // Sums the members of every alias group: 29 groups hold 117 members in all.
  for (const auto& [group, list] : aliases->items()) members += list.size();
  EXPECT_EQ(members, 117u);
  for (const auto& [type, list] : props->items()) EXPECT_LE(list.size(), 26u) << type;
  for (const auto& [type, list] : ai->items()) {
    EXPECT_GE(list.size(), 2u) << type;
    EXPECT_LE(list.size(), 9u) << type;
  }
  EXPECT_EQ((*aliases)["location"].size(), 15u);
  // The comparison is against a parsed JSON array, so the group's member order counts as well as
  // its contents.
  EXPECT_EQ((*aliases)["literary"], json::Json::parse(R"(["quote","excerpt","anecdote","story","essay","poem"])"));
}

TEST(ContentTypesTest, PropertyTableHasTheDocumentRows) {
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(content_type_properties("article")), (V{"author", "publisher", "datePublished", "language"}));
  EXPECT_EQ(keys(content_type_properties("task")), (V{"taskDuration", "deadline"}));
  EXPECT_EQ(keys(content_type_properties("location")), (V{"coordinates", "city", "country", "region", "address"}));
  // "image" has an entry whose list is empty, which differs from a type with no entry (nullptr).
  // The assert stops the test before the next line dereferences a null result.
  ASSERT_NE(content_type_properties("image"), nullptr);
  EXPECT_TRUE(content_type_properties("image")->ordered.empty());
  // No aliases apply to the property table.
  EXPECT_EQ(content_type_properties("rentalProperty"), nullptr);
}

TEST(ContentTypesTest, AiKeysComeFromTheTypeOrItsGroup) {
  using V = std::vector<std::string>;
  V article = {"context", "format", "vibe", "purpose", "depth", "audience"};
  EXPECT_EQ(keys(ai_keys_of("article")), article);
  // These must equal article's list element for element and in the same order.
  EXPECT_EQ(keys(ai_keys_of("link")), article);
  EXPECT_EQ(keys(ai_keys_of("blog")), article);
  EXPECT_EQ(keys(ai_keys_of("poem")), (V{"poeticForm", "poeticStyle", "structure", "rhythm", "rhymeStyle",
                                           "voice", "imageryStyle", "theme", "tone"}));
  EXPECT_EQ(keys(ai_keys_of("person")), (V{"context", "notability"}));
  EXPECT_EQ(keys(ai_keys_of("location")), (V{"activity", "setting", "vibe", "experience", "crowdLevel"}));
  // The group "location" lends its members nothing; groups that are not AI
  // types ("note", "task", ...) neither.
  EXPECT_EQ(ai_keys_of("place"), nullptr);
  // A type inside an alias group still gets nullptr when neither it nor its group has an
  // AI_PROPERTY_KEYS entry.
  EXPECT_EQ(ai_keys_of("restaurant"), nullptr);
  EXPECT_EQ(ai_keys_of("note"), nullptr);
  EXPECT_EQ(ai_keys_of("chore"), nullptr);
  const char* inherited[] = {"link", "blog", "journalArticle", "conferencePaper", "preprint",
                             "workingPaper", "thesis", "dissertation", "researchReport",
                             "technicalReport", "tweet", "redditPost", "meme", "audiobook", "movie",
                             "documentary", "animatedMovie", "animatedTvSeries", "tvSeries", "short",
                             "album", "track", "playlist", "screenshot", "collectibleFigure", "doll",
                             "buildingSet", "modelKit", "dieCast", "plush", "toyVehicle", "playset",
                             "meal", "quote", "excerpt", "anecdote", "story", "essay", "logo",
                             "colorSwatch", "app"};
  // Pins the array's length so that adding or dropping a name by accident is noticed.
  EXPECT_EQ(std::size(inherited), 41u);
  // Only presence is checked here, not which keys each type receives.
  for (const char* t : inherited) EXPECT_NE(ai_keys_of(t), nullptr) << t;
}

TEST(ContentTypesTest, MalformedDocumentGivesAnEmptyTable) {
  // A single non-string element (the 1 under "b") discards the whole table, not only its own
  // entry.
  EXPECT_TRUE(parse_key_document(R"({"a":["x"],"b":[1]})").empty());
  EXPECT_TRUE(parse_key_document(R"(["x"])").empty());
  EXPECT_TRUE(parse_key_document("{").empty());
  // Repeats are dropped and the first occurrence keeps its place: ["x","y","x"] gives ["x","y"].
  auto t = parse_key_document(R"({"a":["x","y","x"]})");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t["a"].ordered, (std::vector<std::string>{"x", "y"}));
}

TEST(ContentTypesTest, AiPropertyNames) {
  EXPECT_EQ(AI_PROPERTY_NAMES.size(), 39u);
  EXPECT_TRUE(is_ai_property_name("vibe"));
  // "depth" is one of article's AI keys, but it is not among the fixed AI property names.
  EXPECT_FALSE(is_ai_property_name("depth"));
}

}  // namespace
}  // namespace tavrenlok::query_engine
