// Account answers and the authenticated account request: the answer
// readers, read_auth_response's order of checks, and the session rule
// against the fake cloud server (no session, 401, bodies that are not JSON
// or not whole).
#include "auth/auth_requests.h"

#include <gtest/gtest.h>

#include "auth/auth_test_support.h"

namespace tavrenlok::auth {
namespace {

using fake_cloud::Response;
using testing::Harness;

// Only status and body are set, so body_error stays empty and the body counts as read whole.
http::Response answer(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The table shows parsing first: HTML on a 500 and an empty body on a 200 both fail to decode;
// {"error":"gone"} has no message text and falls back to the status; a numeric message is skipped
// for data.message; 599 has no reason phrase.
TEST(AuthAnswers, ReadAuthResponseParsesBeforeLookingAtTheStatus) {
  struct Case {
    int status;
    const char* body;
    const char* error;  // nullptr: success
  } cases[] = {
      {200, R"({"a":1})", nullptr},
      {500, "<html>down</html>", "error decoding response body"},
      {200, "", "error decoding response body"},
      {404, R"({"error":"gone"})", "Request failed: 404 Not Found"},
      {404, R"({"error":{"message":"inner"}})", "inner"},
      {400, R"({"message":5,"data":{"message":"from data"}})", "from data"},
      {599, "{}", "Request failed: 599 <unknown status code>"},
      {503, "null", "Request failed: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    auto r = read_auth_response(answer(c.status, c.body));
    if (c.error) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text();
    }
  }
  // A body marked as cut fails with the client's text, not with a decoding error.
  http::Response cut = answer(200, R"({"a")");
  cut.body_error = Error("error reading response body: cut");
  EXPECT_EQ(read_auth_response(cut).error().text(), "error reading response body: cut");
}

TEST(AuthAnswers, ReadersTakeTheFirstTextAlongTheirPaths) {
  using J = json::Json;
  J both = J::parse(R"({"sessionId":"top","data":{"sessionId":"inner","data":{"sessionId":"deep"}}})");
  // data.sessionId is tried first, so "inner" wins over "top" and "deep".
  EXPECT_EQ(answer_session_id(both), "inner");
  // data.sessionId is a number and is skipped, so the top-level "top" wins.
  EXPECT_EQ(answer_session_id(J::parse(R"({"sessionId":"top","data":{"sessionId":5}})")), "top");
  // An empty string is still a text and is returned, not treated as missing.
  EXPECT_EQ(answer_session_id(J::parse(R"({"data":{"data":{"sessionId":""}}})")), "");
  // data is a text, so the nested paths stop there; the top-level null is not a text either.
  EXPECT_EQ(answer_session_id(J::parse(R"({"data":"x","sessionId":null})")), std::nullopt);
  // data.temp_token comes first on the token paths, so "t2" wins over the top-level "t1".
  EXPECT_EQ(answer_temp_token(J::parse(R"({"temp_token":"t1","data":{"temp_token":"t2"}})")), "t2");
  EXPECT_EQ(answer_temp_token(J::parse(R"(["temp_token"])")), std::nullopt);
  // A plain-text error is not a message; only error.message is read.
  EXPECT_EQ(answer_message(J::parse(R"({"error":"plain text"})")), std::nullopt);
  EXPECT_EQ(answer_message(J::parse(R"({"error":{"message":"m"}})")), "m");
  // An empty status text is returned as it is, while a numeric status gives the fallback.
  EXPECT_EQ(answer_status(J::parse(R"({"status":""})"), "success"), "");
  EXPECT_EQ(answer_status(J::parse(R"({"status":1})"), "success"), "success");

  const char* fallback = "Failed to create user";
  // message is present as null, so "error" is never consulted and the fallback is returned.
  EXPECT_EQ(answer_failure_text(J::parse(R"({"message":null,"error":"e"})"), fallback), fallback);
  EXPECT_EQ(answer_failure_text(J::parse(R"({"error":"e"})"), fallback), "e");
  EXPECT_EQ(answer_failure_text(J::parse(R"({"message":""})"), fallback), "");
  EXPECT_EQ(answer_failure_text(J::parse("[1]"), fallback), fallback);

  // All three tokens go, while the nested objects stay with their other members.
  EXPECT_EQ(without_temp_tokens(J::parse(
                R"({"temp_token":"a","data":{"temp_token":"b","data":{"temp_token":"c","k":1}}})")),
            J::parse(R"({"data":{"data":{"k":1}}})"));
}

TEST(AuthAnswers, AuthResponseMembersInDeclaredOrder) {
  AuthResponse r;
  EXPECT_EQ(serialize_auth_response(r).text, R"({"status":"success"})");
  r.message = "hi";
  EXPECT_EQ(serialize_auth_response(r).text, R"({"status":"success","message":"hi"})");
  // The data's own members come out sorted ("a" before "z"), while the record's members keep their
  // declared order.
  r.data = json::Json{{"z", 1}, {"a", 2}};
  r.session_id = "s";
  EXPECT_EQ(serialize_auth_response(r).text,
            R"({"status":"success","data":{"a":2,"z":1},"message":"hi","sessionId":"s"})");
}

// Without a saved session the request fails with "AUTH_REQUIRED" and the server records no
// request.
TEST(AuthApiRequest, WithoutASessionNothingIsSent) {
  Harness h;
  auto r = h.run(auth_api_request(*h.auth, http::Method::Get, "/settings/security/2fa/status",
                                  std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "AUTH_REQUIRED");
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(AuthApiRequest, SendsTheBearerAndASortedBody) {
  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok-1"));
  h.server.script("POST", "/api/session-management",
                  Response::json(200, json::Json{{"status", "ok"}}));
  auto r = h.run(auth_api_request(*h.auth, http::Method::Post, "/session-management",
                                  json::Json{{"sessions", {"b", "a"}}, {"operation", "x"}}));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  auto seen = h.server.requests("POST", "/api/session-management");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bearer(), "tok-1");
  // The body is written with sorted keys, so operation comes before sessions, while the array
  // keeps its order b, a.
  EXPECT_EQ(seen[0].body, R"({"operation":"x","sessions":["b","a"]})");
}

TEST(AuthApiRequest, A401ClearsTheSessionAndTheNextCallSendsNothing) {
  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok-1"));
  h.server.script("GET", "/api/settings/security/2fa/status", Response::json(401, json::Json::object()));
  auto r = h.run(auth_api_request(*h.auth, http::Method::Get, "/settings/security/2fa/status",
                                  std::nullopt));
  EXPECT_EQ(r.error().text(), "AUTH_REQUIRED");
  // After a 401 the stored session and the in-memory token are both gone, so the second call fails
  // without reaching the server and only one request is recorded.
  EXPECT_FALSE(h.store.session());
  EXPECT_FALSE(h.auth->current_session_token().value());
  auto again = h.run(auth_api_request(*h.auth, http::Method::Get, "/settings/security/2fa/status",
                                      std::nullopt));
  EXPECT_EQ(again.error().text(), "AUTH_REQUIRED");
  EXPECT_EQ(h.server.requests().size(), 1u);

  // When the clearing itself fails, its text is the answer.
  ASSERT_TRUE(h.auth->save_session("tok-2"));
  // Makes removal from the store fail, so the next 401 reports the removal's error text.
  h.store.remove_error = "denied";
  h.server.script("GET", "/api/settings/security/2fa/status", Response::json(401, json::Json::object()));
  auto failed = h.run(auth_api_request(*h.auth, http::Method::Get,
                                       "/settings/security/2fa/status", std::nullopt));
  EXPECT_EQ(failed.error().text(), "Unable to delete the macOS Keychain session: denied");
  // Even when removal from the store fails, the in-memory token is cleared.
  EXPECT_FALSE(h.auth->current_session_token().value());
}

TEST(AuthApiRequest, BodiesThatAreNotJsonAreEmptyUnlessCutShort) {
  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok-1"));
  const std::string path = "/api/settings/security/2fa/status";
  // The three calls below expect these answers in order: empty, HTML, then a cut body.
  h.server.script("GET", path, Response::empty(200));
  h.server.script("GET", path, Response::text(500, "<html>oops</html>"));
  Response cut = Response::json(200, json::Json{{"data", std::string(500, 'x')}});
  // The 200 body is cut after 20 bytes, so the client cannot read it whole.
  cut.cut_after = 20;
  h.server.script("GET", path, cut);
  auto call = [&] {
    return h.run(auth_api_request(*h.auth, http::Method::Get, "/settings/security/2fa/status",
                                  std::nullopt));
  };
  auto empty = call();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, json::Json::object());
  auto html = call();
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 500);
  // An HTML body on a 500 still comes back with its status and an empty object.
  EXPECT_EQ(html->body, json::Json::object());
  // A successful answer that was cut off is a failure, not an empty result.
  auto partial = call();
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().text().starts_with("error reading response body")) << partial.error().text();
}

}  // namespace
}  // namespace tavrenlok::auth
