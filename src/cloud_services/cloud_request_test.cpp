// Authenticated cloud requests against the fake cloud server: the session
// and subscription answers, bodies that are empty, foreign or cut off, and
// the error texts and file-service records built from answers.
#include "cloud_services/cloud_request.h"

#include <gtest/gtest.h>

#include "auth/auth_test_support.h"

namespace tavrenlok::cloud_services {
namespace {

using auth::testing::Harness;
using fake_cloud::Response;
using json::Json;

TEST(CloudApiPost, SessionAndSubscriptionAnswers) {
  Harness h;
  auto post = [&] { return h.run(cloud_api_post(*h.auth, "/suggest", Json{{"query", "q"}, {"limit", 3}})); };
  // Without a session it fails before any request is sent.
  EXPECT_EQ(post().error().text(), "AUTH_REQUIRED");
  EXPECT_TRUE(h.server.requests().empty());

  ASSERT_TRUE(h.auth->save_session("tok"));
  h.server.script("POST", "/api/suggest", Response::json(402, Json{{"error", "pay"}}));
  // The 402 leaves the saved session in place.
  EXPECT_EQ(post().error().text(), "SUBSCRIPTION_REQUIRED");
  EXPECT_EQ(h.store.session(), "tok");
  auto sent = h.server.requests("POST", "/api/suggest");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bearer(), "tok");
  // The body goes out as JSON text with its members in key order, with the session as bearer
  // token.
  EXPECT_EQ(sent[0].body, R"({"limit":3,"query":"q"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");

  h.server.script("POST", "/api/suggest", Response::json(401, Json::object()));
  // The 401 clears the stored session, so the next post fails without sending, leaving two
  // requests in all.
  EXPECT_EQ(post().error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(h.store.session());
  EXPECT_EQ(post().error().text(), "AUTH_REQUIRED");
  EXPECT_EQ(h.server.requests().size(), 2u);
}

TEST(CloudApiPost, BodiesThatAreNotJsonCountAsEmptyUnlessCutShort) {
  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok"));
  // The four scripted answers are taken in turn by the four posts below.
  h.server.script("POST", "/api/file-management", Response::empty(200));
  h.server.script("POST", "/api/file-management", Response::empty(204));
  h.server.script("POST", "/api/file-management", Response::text(500, "<html>err</html>"));
  Response cut = Response::json(200, Json{{"data", {{"url", std::string(300, 'u')}}}});
  cut.cut_after = 40;
  h.server.script("POST", "/api/file-management", cut);
  auto post = [&] { return h.run(cloud_api_post(*h.auth, "/file-management", Json::object())); };

  // Empty 200 and 204 bodies both read as an empty object and so give the plain success record.
  for (int status : {200, 204}) {
    auto r = post();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, Json::object());
    EXPECT_EQ(file_service_result(r->body).text, R"({"status":"success"})");
  }
  // A 500 HTML answer is not a failure of cloud_api_post; its body reads as empty, so the error
  // text falls back to the fallback form.
  auto html = post();
  ASSERT_TRUE(html);
  EXPECT_EQ(api_error_message(html->status, html->body, "Upload request failed"),
            "Upload request failed (500 Internal Server Error)");
  // The cut 200 body fails instead of reading as empty.
  auto partial = post();
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().text().starts_with("error reading response body")) << partial.error().text();
}

TEST(CloudAnswers, ErrorMessages) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {500, R"({"error":"boom"})", "boom"},
      {500, R"({"error":""})", ""},
      {500, R"({"message":"msg"})", "msg"},
      {500, R"({"error":null,"message":"msg"})", "Suggest request failed (500 Internal Server Error)"},
      {404, "{}", "Suggest request failed (404 Not Found)"},
      {402, R"({"message":7})", "Suggest request failed (402 Payment Required)"},
      {599, "[]", "Suggest request failed (599 <unknown status code>)"},
  };
  // An empty error text is returned as it is, a null error hides the message, and a non-string
  // message or a non-object body gives the fallback; 599 has no reason phrase.
  for (const auto& c : cases)
    EXPECT_EQ(api_error_message(c.status, Json::parse(c.body), "Suggest request failed"), c.text) << c.body;
}

TEST(CloudAnswers, FileServiceResults) {
  // data is written with its keys in order, a before b.
  EXPECT_EQ(file_service_result(Json::parse(R"({"status":"ok","data":{"b":1,"a":2}})")).text,
            R"({"status":"ok","data":{"a":2,"b":1}})");
  EXPECT_EQ(file_service_result(Json::parse(R"({"data":null})")).text, R"({"status":"success","data":null})");
  EXPECT_EQ(file_service_result(Json::parse(R"({"status":3})")).text, R"({"status":"success"})");
  // With with_data false the data is left out, and an empty status text is kept.
  EXPECT_EQ(file_service_result(Json::parse(R"({"status":"","data":1})"), false).text, R"({"status":""})");
}

}  // namespace
}  // namespace tavrenlok::cloud_services
