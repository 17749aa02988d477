// Apple and Google sign-in and the account security commands against the
// fake cloud server: which addresses are opened, what each answer of the
// service becomes, and that a refusal changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "auth/account_security.h"
#include "auth/apple_login.h"
#include "auth/auth_test_support.h"
#include "auth/google_login.h"
#include "common/url.h"
#include "platform/memory/memory_platform.h"

namespace tavrenlok::auth {
namespace {

using fake_cloud::Response;
using json::Json;
using testing::Harness;

// The six default pairs make up an address that is accepted. An override replaces a pair's value,
// "<drop>" removes the pair, and a name not among the defaults is ignored. A non-empty prefix
// replaces the authorize base.
std::string apple_url(Harness& h, url::QueryPairs overrides = {}, std::string prefix = "") {
  url::QueryPairs pairs = {{"client_id", std::string(kAppleServiceId)},
                           {"redirect_uri", h.server.api_base() + "/auth/apple/android/callback"},
                           {"response_type", "code id_token"},
                           {"response_mode", "form_post"},
                           {"state", "web.x"},
                           {"nonce", "n"}};
  for (auto& [k, v] : overrides) {
    // Only the first pair with a matching name is changed or dropped.
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](auto& p) { return p.first == k; });
    if (it != pairs.end() && v == "<drop>")
      pairs.erase(it);
    else if (it != pairs.end())
      it->second = v;
  }
  return (prefix.empty() ? "https://appleid.apple.com/auth/authorize" : prefix) + "?" +
         url::serialize_pairs(pairs);
}

TEST(AppleSignIn, AuthorizationAddressChecks) {
  Harness h;
  const std::string invalid(kAppleInvalidUrl), unsafe(kAppleUnsafeUrl), params(kAppleInvalidParameters);
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::string ok_url = apple_url(h);
  // The accepted cases show that only the first pair of a name counts: a later wrong response_type
  // is ignored, and a later correct client_id does not help. Host case and a ".." path segment are
  // normalized. The rejected cases cover an out-of-range port and a missing scheme (invalid), a
  // different scheme, path, host, userinfo or encoded host (unsafe), and a bad state, nonce,
  // client, redirect or mode (parameters).
  const Case cases[] = {
      {ok_url, ""},
      {apple_url(h, {{"state", "web."}}), ""},
      {apple_url(h, {}, "https://APPLEID.Apple.COM/auth/authorize"), ""},
      {ok_url + "&response_type=wrong", ""},
      {apple_url(h, {{"response_type", "<drop>"}}) + "&response_type=code%20id_token", ""},
      {"https://appleid.apple.com:99999/auth/authorize", invalid},
      {"appleid.apple.com/auth/authorize", invalid},
      {apple_url(h, {}, "http://appleid.apple.com/auth/authorize"), unsafe},
      {apple_url(h, {}, "https://appleid.apple.com/auth/authorize/"), unsafe},
      {apple_url(h, {}, "https://apple.com/auth/authorize"), unsafe},
      {apple_url(h, {}, "https://appleid.apple.com.example/auth/authorize"), unsafe},
      {apple_url(h, {}, "https://appleid.apple.com@evil.example/auth/authorize"), unsafe},
      {apple_url(h, {}, "https://evil.example\\@appleid.apple.com/auth/authorize"), unsafe},
      {apple_url(h, {}, "https://appleid.apple.com%2eevil.example/auth/authorize"), unsafe},
      {apple_url(h, {}, "https://appleid.apple.com/auth/x/../authorize"), ""},
      {apple_url(h, {{"state", "web"}}), params},
      {apple_url(h, {{"state", "Web.x"}}), params},
      {apple_url(h, {{"state", "<drop>"}}), params},
      {apple_url(h, {{"nonce", ""}}), params},
      {apple_url(h, {{"client_id", "other"}}) + "&client_id=" + std::string(kAppleServiceId), params},
      {apple_url(h, {{"redirect_uri", "https://evil.example/auth/apple/android/callback"}}), params},
      {apple_url(h, {{"response_mode", "query"}}), params},
  };
  for (const Case& c : cases) {
    // A fresh opener for each case means opened() reflects only the current case.
    platform::memory::MemoryOpener opener;
    auto r = start_apple_login(*h.auth, &opener, c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.url << ": " << r.error().text();
      EXPECT_EQ(r->text, R"({"status":"started"})");
      ASSERT_EQ(opener.opened().size(), 1u);
      // What gets opened is the address as normalized by url::parse, not the text as given.
      EXPECT_EQ(opener.opened()[0], url::parse(c.url)->serialize());
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().text(), c.error) << c.url;
      EXPECT_TRUE(opener.opened().empty());
    }
  }
}

TEST(AppleSignIn, AnswersOfTheService) {
  Harness h;
  const std::string path = "/api/auth/apple/login";
  struct Case {
    Json answer;
    std::string reply;
    std::optional<std::string> session;
    std::optional<std::string> two_factor;
  };
  // Tokens reach the host, while the reply's data shows the placeholder or has them stripped. In
  // the second case the non-string top-level token is passed over and the nested one is kept. An
  // array answer becomes data with status "success", and a session beside a token is stored and
  // reported.
  const Case cases[] = {
      {Json{{"status", "pending_2fa"}, {"data", {{"temp_token", "tmp-a"}, {"other", 1}}}},
       R"({"status":"pending_2fa","data":{"temp_token":"native-2fa-challenge"}})", std::nullopt, "tmp-a"},
      {Json{{"temp_token", 5}, {"data", {{"data", {{"temp_token", "tmp-b"}}}}}, {"status", "odd"}},
       R"({"status":"odd","data":{"data":{"data":{}},"status":"odd"}})", std::nullopt, "tmp-b"},
      {Json::array({1, 2}), R"({"status":"success","data":[1,2]})", std::nullopt, std::nullopt},
      {Json{{"data", {{"sessionId", "sess-a"}, {"temp_token", "tmp-c"}}}, {"message", "hi"}},
       R"({"status":"success","data":{"data":{"sessionId":"sess-a"},"message":"hi"},"message":"hi","sessionId":"sess-a"})",
       "sess-a", "tmp-c"},
  };
  for (const Case& c : cases) {
    // Each case gets its own harness; the outer harness is used for the refusal checks after the
    // loop.
    Harness h2;
    h2.server.script("POST", path, Response::json(200, c.answer));
    auto r = h2.run(login_with_apple(*h2.auth, " tok ", "n", std::nullopt));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.reply);
    EXPECT_EQ(h2.store.session(), c.session);
    EXPECT_EQ(*h2.auth->pending_two_factor_token(), c.two_factor);
    // The identity token goes out untrimmed, and an absent name is sent as null.
    EXPECT_EQ(h2.server.requests("POST", path)[0].body, R"({"identityToken":" tok ","name":null,"nonce":"n"})");
  }

  // A nonce made only of U+3000 counts as missing, so no request is made, as the next check
  // confirms.
  EXPECT_EQ(h.run(login_with_apple(*h.auth, "tok", "\u3000", "Ann")).error().text(), kAppleMissingCredentials);
  EXPECT_TRUE(h.server.requests().empty());
  h.server.script("POST", path, Response::json(403, Json{{"message", "Nope"}}));
  EXPECT_EQ(h.run(login_with_apple(*h.auth, "tok", "n", "Ann")).error().text(), "Nope");
  // A refused sign-in surfaces the server's message and stores no session.
  EXPECT_FALSE(h.store.session());
}

TEST(GoogleSignIn, StartChecksTheAddressAndRecordsOneSignIn) {
  const std::string path = "/api/auth/google/login";
  struct Case {
    Json answer;
    std::string error;  // empty: started
  };
  // Only the first case, a string at data.url with the https scheme, starts the sign-in; the
  // others exercise each of the three failure texts.
  const Case cases[] = {
      {Json{{"data", {{"url", "https://any.example/x y"}}}}, ""},
      {Json{{"url", "https://any.example/"}}, "Google sign-in did not return an authorization URL"},
      {Json{{"data", {{"url", 5}}}}, "Google sign-in did not return an authorization URL"},
      {Json::array(), "Google sign-in did not return an authorization URL"},
      {Json{{"data", {{"url", "nope"}}}}, "Google sign-in returned an invalid authorization URL"},
      {Json{{"data", {{"url", "http://any.example/"}}}}, "Google sign-in returned an unsafe authorization URL"},
  };
  for (const Case& c : cases) {
    Harness h;
    platform::memory::MemoryOpener opener;
    h.server.script("GET", path, Response::json(200, c.answer));
    auto r = h.run(start_google_login(*h.auth, opener));
    // The request is recorded even when the start fails, which lets the test recover the state
    // from the redirect.
    auto request = h.server.requests("GET", path).at(0);
    auto redirect = url::query_pairs(request.query);
    ASSERT_EQ(redirect.size(), 1u);
    auto link = url::parse(redirect[0].second);
    ASSERT_TRUE(link);
    std::string state = *url::query_param(*link, "state");
    EXPECT_EQ(redirect[0].second, google_callback_link(state));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://any.example/x%20y"});
      // A successful start leaves its sign-in pending, so finishing it succeeds.
      EXPECT_EQ(*h.auth->finish_google_sign_in(state, std::chrono::steady_clock::now()), true);
    } else {
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_TRUE(opener.opened().empty());
      // A start that failed leaves no sign-in to complete.
      EXPECT_EQ(*h.auth->finish_google_sign_in(state, std::chrono::steady_clock::now()), false);
    }
  }
}

TEST(GoogleSignIn, QueryParametersOfTheCallback) {
  // "+++" decodes to three spaces, so it is blank and counts as absent. For both c and d only the
  // first pair counts: the empty c hides c=y, and d gives "1".
  auto link = url::parse("tavrenlok://google-auth/callback?a=+++&b=%20x%20&c=&c=y&d=1&d=2");
  EXPECT_EQ(callback_query_param(*link, "a"), std::nullopt);
  EXPECT_EQ(callback_query_param(*link, "b"), " x ");
  EXPECT_EQ(callback_query_param(*link, "c"), std::nullopt);
  EXPECT_EQ(callback_query_param(*link, "d"), "1");
  // Fields that are absent are left out of the JSON entirely; they are not written as null.
  EXPECT_EQ(serialize_google_auth_callback({"signup_required", std::nullopt, "N", std::nullopt}).text,
            R"({"status":"signup_required","name":"N"})");
}

TEST(SecurityCommands, AnswerForms) {
  struct Case {
    const char* command;
    Response answer;
    std::string reply;  // or "!" and the error text
  };
  // A reply starting with "!" means the command failed with the text that follows. The cases show
  // several rules: message wins over error, a non-string message falls back to the default text,
  // and an empty message gives an empty error. get_sessions wraps the whole answer as data under
  // "success", and a 401 becomes "AUTH_REQUIRED".
  const Case cases[] = {
      {"get_2fa_status", Response::json(200, Json{{"status", "on"}, {"data", {{"a", 1}}}}), R"({"status":"on","data":{"a":1}})"},
      {"get_2fa_status", Response::json(200, Json{{"data", nullptr}}), R"({"status":"success","data":null})"},
      {"get_2fa_status", Response::json(200, Json{{"status", ""}}), R"({"status":""})"},
      {"generate_2fa", Response::empty(200), R"({"status":"success"})"},
      {"generate_2fa", Response::text(500, "<html>"), "!Failed to generate 2FA setup"},
      {"disable_2fa", Response::json(400, Json{{"message", "M"}, {"error", "E"}}), "!M"},
      {"disable_2fa", Response::json(400, Json{{"error", "E"}}), "!E"},
      {"disable_2fa", Response::json(400, Json{{"message", 5}, {"error", "E"}}), "!Failed to disable 2FA"},
      {"disable_2fa", Response::json(400, Json{{"message", ""}}), "!"},
      {"get_sessions", Response::json(200, Json{{"status", "weird"}, {"x", 1}}), R"({"status":"success","data":{"status":"weird","x":1}})"},
      {"logout_sessions", Response::empty(200), R"({"status":"success","data":{}})"},
      {"revoke_personal_access_token", Response::json(402, Json::object()), "!Failed to revoke personal access token"},
      {"enable_2fa", Response::json(401, Json::object()), "!AUTH_REQUIRED"},
  };
  for (const Case& c : cases) {
    Harness h;
    // A session is saved first, so every command can be checked for sending it as the bearer
    // token.
    ASSERT_TRUE(h.auth->save_session("sess-x"));
    const SecurityCommand& command = *find_security_command(c.command);
    std::string path = "/api" + std::string(command.path);
    h.server.script(command.method == http::Method::Get ? "GET" : "POST", path, c.answer);
    // The same empty-string argument is used for every command, since only the answer handling is
    // under test here.
    auto r = h.run(run_security_command(*h.auth, command, security_request_body(command, Json(""))));
    std::string got = r ? r->text : "!" + r.error().text();
    EXPECT_EQ(got, c.reply) << c.command;
    EXPECT_EQ(h.server.requests().at(0).bearer(), "sess-x");
  }
}

TEST(SecurityCommands, RequestBodies) {
  struct Case {
    const char* command;
    Json argument;
    std::optional<std::string> body;
  };
  // The cases show that get_2fa_status sends no body, codes are sent untrimmed, and pat_id keeps
  // the JSON type of its argument, whether number, string or null.
  const Case cases[] = {
      {"get_2fa_status", nullptr, std::nullopt},
      {"generate_2fa", nullptr, "{}"},
      {"enable_2fa", "", R"({"code":""})"},
      {"regenerate_2fa_backup_codes", " 12 ", R"({"code":" 12 "})"},
      {"get_sessions", nullptr, R"({"operation":"getAllSessions"})"},
      {"logout_sessions", Json::array({"a", "b"}), R"({"operation":"logoutFromSessions","sessions":["a","b"]})"},
      {"revoke_personal_access_token", 12, R"({"pat_id":12})"},
      {"revoke_personal_access_token", "12", R"({"pat_id":"12"})"},
      {"revoke_personal_access_token", nullptr, R"({"pat_id":null})"},
  };
  // The eight commands are the seven listed below plus disable_2fa.
  EXPECT_EQ(security_commands().size(), 8u);
  for (const Case& c : cases) {
    auto body = security_request_body(*find_security_command(c.command), c.argument);
    EXPECT_EQ(body ? std::optional(json::write_value(*body)) : std::nullopt, c.body) << c.command;
  }
}

}  // namespace
}  // namespace tavrenlok::auth

namespace tavrenlok::auth {
namespace {

TEST(GoogleSignIn, OnlyTheLatestSignInCountsAndOnlyOnceWithinTenMinutes) {
  testing::Harness h;
  const auto t0 = std::chrono::steady_clock::now();
  // The second begin replaces the first, so the first state no longer finishes.
  std::string first = *h.auth->begin_google_sign_in(t0);
  std::string second = *h.auth->begin_google_sign_in(t0);
  EXPECT_NE(first, second);
  EXPECT_FALSE(*h.auth->finish_google_sign_in(first, t0));
  EXPECT_FALSE(*h.auth->finish_google_sign_in("", t0));
  // Finishing exactly at the end of the lifetime still counts; finishing consumes the sign-in, so
  // the second attempt fails.
  EXPECT_TRUE(*h.auth->finish_google_sign_in(second, t0 + kGoogleSignInLifetime));
  EXPECT_FALSE(*h.auth->finish_google_sign_in(second, t0));

  std::string late = *h.auth->begin_google_sign_in(t0);
  // One second past the lifetime is refused, and that refusal also drops the sign-in, so even an
  // in-time retry fails afterwards.
  EXPECT_FALSE(*h.auth->finish_google_sign_in(late, t0 + kGoogleSignInLifetime + std::chrono::seconds(1)));
  EXPECT_FALSE(*h.auth->finish_google_sign_in(late, t0));  // dropped when it expired
}

}  // namespace
}  // namespace tavrenlok::auth
