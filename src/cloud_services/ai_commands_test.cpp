// The AI commands against the fake service: what each sends after its
// checks, how answers of every shape become replies, and the failures.
#include "cloud_services/ai_commands.h"

#include <gtest/gtest.h>

#include "cloud_services/cloud_test_support.h"

namespace tavrenlok::cloud_services {
namespace {

using auth::testing::Harness;
using fake_cloud::Response;
using json::Json;
using testing::record;
using testing::sign_in;

// The blank id is dropped and the query goes out trimmed, while a limit of 0 is sent unchanged;
// with no script for /api/suggest, the reply comes from the fake service's own answer to that
// path.
TEST(Suggest, SendsTrimmedMembersAndShapesTheAnswer) {
  Harness h;
  sign_in(h, *h.auth);
  auto r = h.run(suggest(*h.auth, *record<SuggestRequest>(R"({"id":"  ","query":" news ","limit":0})")));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, R"({"collections":["c-reading"],"tags":["t-news"],"newTags":["fresh"]})");
  // The sent body text lists its members in key order, so limit comes before query.
  EXPECT_EQ(h.server.requests("POST", "/api/suggest").back().body, R"({"limit":0,"query":"news"})");

  // Both members blank fails before anything is sent, which is why the count of suggest requests
  // stays at one.
  EXPECT_EQ(h.run(suggest(*h.auth, *record<SuggestRequest>(R"({"id":" ","query":"\t"})"))).error().text(),
            "id or query is required");
  EXPECT_EQ(h.server.requests("POST", "/api/suggest").size(), 1u);

  // suggest_result is fed answers directly: a present member passes through even when null or an
  // object, and a parent or whole answer that is not an object gives empty arrays.
  struct Case {
    const char* answer;
    const char* reply;
  } cases[] = {
      {R"({"existing":{"collections":null,"tags":{"a":1}}})", R"({"collections":null,"tags":{"a":1},"newTags":[]})"},
      {R"({"existing":["x"],"new":{"tags":["n"]}})", R"({"collections":[],"tags":[],"newTags":["n"]})"},
      {R"([1,2])", R"({"collections":[],"tags":[],"newTags":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest_result(*json::parse(c.answer)).text, c.reply) << c.answer;
}

TEST(Similar, ValidatesClampsAndFiltersIds) {
  Harness h;
  sign_in(h, *h.auth);
  struct Clamp {
    const char* request;
    int sent;
  } clamps[] = {{R"({"id":" b1 ","type":"bookmark"})", 20},
                {R"({"id":"b1","type":"image","limit":0})", 1},
                {R"({"id":"b1","type":"bookmark","limit":500})", 100}};
  // Each case checks the limit actually sent (20 when absent, 0 raised to 1, 500 lowered to 100)
  // and that the id went out trimmed.
  for (const auto& c : clamps) {
    auto r = h.run(similar(*h.auth, *record<SimilarRequest>(c.request)));
    ASSERT_TRUE(r) << r.error().text();
    Json sent = h.server.requests("POST", "/api/similar").back().json();
    EXPECT_EQ(sent["limit"], c.sent) << c.request;
    EXPECT_EQ(sent["id"], "b1");
  }
  // type is matched exactly, so a capital letter or a leading space is refused.
  for (const char* bad : {R"({"id":"b","type":"Bookmark"})", R"({"id":"b","type":" bookmark"})"})
    EXPECT_EQ(h.run(similar(*h.auth, *record<SimilarRequest>(bad))).error().text(), "type must be bookmark or image");
  EXPECT_EQ(h.run(similar(*h.auth, *record<SimilarRequest>(R"({"id":"  ","type":"x"})"))).error().text(),
            "id is required");
  // Only the three clamp cases reached the service; every validation failure was refused before
  // sending.
  EXPECT_EQ(h.server.requests("POST", "/api/similar").size(), 3u);

  // Trimmed ids are kept; the empty, numeric and missing ids and the bare string "b" are skipped,
  // and the second "a" stays.
  EXPECT_EQ(similar_ids(*json::parse(R"([{"id":" a "},{"id":""},{"id":3},{},"b",{"id":"a"}])")).text,
            R"(["a","a"])");
  EXPECT_EQ(similar_ids(*json::parse(R"({"items":[{"id":"a"}]})")).text, "[]");
  // A limit the reader cannot take as an unsigned 32-bit number is refused.
  for (const char* bad : {R"({"id":"b","type":"image","limit":-1})", R"({"id":"b","type":"image","limit":1.5})",
                          R"({"id":"b","type":"image","limit":4294967296})"})
    EXPECT_FALSE(record<SimilarRequest>(bad)) << bad;
}

TEST(AiFeatures, OptionalMembersAndReplyShape) {
  Harness h;
  sign_in(h, *h.auth);
  // provider is blank and so left out; translateTolanguage and model keep their spaces, while
  // query and type are sent trimmed.
  auto r = h.run(get_ai_reading_features(
      *h.auth, *record<AiReadingFeaturesRequest>(
                   R"({"query":" text ","type":" summary ","translateTolanguage":" de ","provider":"  ","model":" m "})")));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text, R"({"success":true,"data":{"text":"about text","type":"summary"},"usage":{"tokens":12}})");
  EXPECT_EQ(h.server.requests("POST", "/api/ai-reading-features").back().body,
            R"({"model":" m ","query":"text","translateTolanguage":" de ","type":"summary"})");
  EXPECT_EQ(h.run(get_ai_reading_features(*h.auth, *record<AiReadingFeaturesRequest>(R"({"query":" ","type":"t"})")))
                .error()
                .text(),
            "query is required");
  EXPECT_EQ(h.run(get_ai_reading_features(*h.auth, *record<AiReadingFeaturesRequest>(R"({"query":"q","type":""})")))
                .error()
                .text(),
            "type is required");

  // A non-object answer gives only success true; success false is kept along with a null data; a
  // non-boolean success reads as true and a numeric error is dropped; members are written as
  // success, data, error, usage.
  struct Case {
    const char* answer;
    const char* reply;
  } cases[] = {
      {"[1]", R"({"success":true})"},
      {R"({"success":false,"error":"quota","data":null})", R"({"success":false,"data":null,"error":"quota"})"},
      {R"({"success":"yes","error":5,"usage":{"t":1}})", R"({"success":true,"usage":{"t":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_feature_result(*json::parse(c.answer)).text, c.reply) << c.answer;
}

TEST(AiCustomProperties, NeedsAnAddressOrATitleOrDescription) {
  Harness h;
  sign_in(h, *h.auth);
  // The title is blank but the description is not, which is enough; url goes out as "" and the
  // type " " is sent untrimmed.
  auto ok = h.run(refresh_ai_custom_properties(
      *h.auth, *record<AiCustomPropertiesRequest>(
                   R"({"context":{"title":" ","description":"About it"},"properties":["p"],"type":" "})")));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(h.server.requests("POST", "/api/ai-custom-properties").back().body,
            R"({"context":{"description":"About it","title":" "},"properties":["p"],"type":" ","url":""})");
  // A context that is a string, a title that is a number and an empty record each give no usable
  // url, title or description.
  for (const char* bad : {R"({"url":"  ","context":"title"})", R"({"context":{"title":7}})", "{}"})
    EXPECT_EQ(h.run(refresh_ai_custom_properties(*h.auth, *record<AiCustomPropertiesRequest>(bad))).error().text(),
              "url, title, or description is required")
        << bad;
  // A null url fails at decoding, before the command runs.
  auto null_url = record<AiCustomPropertiesRequest>(R"({"url":null})");
  ASSERT_FALSE(null_url);
  EXPECT_EQ(null_url.error().text(), "invalid type: null, expected a string");
}

TEST(AiCommands, ServiceFailuresBecomeTheirTexts) {
  Harness h;
  // Before sign-in the command fails with the session text.
  EXPECT_EQ(h.run(suggest(*h.auth, *record<SuggestRequest>(R"({"query":"q"})"))).error().text(), "AUTH_REQUIRED");
  sign_in(h, *h.auth);
  // A non-JSON 500 answer gives the command's fallback text with the status line.
  h.server.script("POST", "/api/suggest", Response::text(500, "<html>down</html>"));
  EXPECT_EQ(h.run(suggest(*h.auth, *record<SuggestRequest>(R"({"query":"q"})"))).error().text(),
            "Suggest request failed (500 Internal Server Error)");
  // A 402 gives SUBSCRIPTION_REQUIRED whatever its body says.
  h.server.script("POST", "/api/similar", Response::json(402, Json{{"error", "pay"}}));
  EXPECT_EQ(h.run(similar(*h.auth, *record<SimilarRequest>(R"({"id":"a","type":"image"})"))).error().text(),
            "SUBSCRIPTION_REQUIRED");
  // A 2xx body cut after 10 bytes fails with the client's read error instead of reading as empty.
  Response cut = Response::json(200, Json::array({Json{{"id", std::string(200, 'x')}}}));
  cut.cut_after = 10;
  h.server.script("POST", "/api/similar", cut);
  auto partial = h.run(similar(*h.auth, *record<SimilarRequest>(R"({"id":"a","type":"image"})")));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().text().starts_with("error reading response body")) << partial.error().text();
}

}  // namespace
}  // namespace tavrenlok::cloud_services
