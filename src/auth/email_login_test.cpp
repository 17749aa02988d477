// E-mail sign-in and account creation against the fake cloud server: the
// bodies on the wire, the replies' exact form, the session stored and
// restored after a restart, and the temporary two-factor token that stays
// inside the host.
#include "auth/email_login.h"

#include <gtest/gtest.h>

#include "auth/auth_requests.h"
#include "auth/auth_test_support.h"

namespace tavrenlok::auth {
namespace {

using fake_cloud::Response;
using json::Json;
using testing::Harness;

TEST(EmailLogin, ValidateEmail) {
  // The leading space, U+00A0 and the trailing U+3000 are all trimmed away.
  EXPECT_EQ(validate_email(" \u00a0a@b\u3000").value(), "a@b");
  EXPECT_EQ(validate_email("@").value(), "@");
  EXPECT_EQ(validate_email("no-at").error().text(), "Enter a valid email address");
  // 318 'a' characters plus "@b" make exactly 320 bytes, which is the accepted maximum; the one
  // extra byte in the next check makes the address fail.
  std::string at_320 = std::string(318, 'a') + "@b";
  EXPECT_TRUE(validate_email(at_320));
  EXPECT_EQ(validate_email(at_320 + "c").error().text(), "Enter a valid email address");
}

TEST(EmailLogin, InitiateSendsTheAddressAndClientCode) {
  Harness h;
  // The padding is trimmed before sending, as the expected body below shows.
  auto r = h.run(initiate_email_login(*h.auth, "  ann@example.org "));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text,
            R"({"status":"success","requiresTwoFactor":false,"tempToken":null,"message":"Verification code sent"})");
  auto seen = h.server.requests("POST", "/api/login");
  ASSERT_EQ(seen.size(), 1u);
  // The expected body lists its keys in sorted order, at both levels.
  EXPECT_EQ(seen[0].body, R"({"data":{"clientAuthCode":")" + std::string(client_auth_code()) +
                              R"(","email":"ann@example.org"},"operation":"initiateEmailBasedLogin"})");
  EXPECT_FALSE(seen[0].header("authorization"));

  // The reply never carries a token, whatever the answer holds.
  h.server.script("POST", "/api/login",
                  Response::json(200, Json{{"data", {{"temp_token", "tmp-x"}, {"sessionId", "s"}}}}));
  auto quiet = h.run(initiate_email_login(*h.auth, "ann@example.org"));
  EXPECT_EQ(quiet->text, R"({"status":"success","requiresTwoFactor":false,"tempToken":null,"message":null})");
  EXPECT_FALSE(h.auth->pending_two_factor_token().value());

  // An invalid address is refused before any request is sent. The count of three below is
  // therefore the first call, the quiet call and the 429 call.
  auto refused = h.run(initiate_email_login(*h.auth, "ann.example.org"));
  EXPECT_EQ(refused.error().text(), "Enter a valid email address");
  h.server.script("POST", "/api/login", Response::json(429, Json{{"message", "Slow down"}}));
  EXPECT_EQ(h.run(initiate_email_login(*h.auth, "ann@example.org")).error().text(), "Slow down");
  EXPECT_EQ(h.server.requests("POST", "/api/login").size(), 3u);
}

TEST(EmailLogin, VerifiedSessionIsStoredAndSurvivesARestart) {
  Harness h;
  // The user is registered on the fake server, and the verification below relies on that server
  // accepting "123456" for this user.
  h.user("ann@example.org");
  ASSERT_TRUE(h.run(initiate_email_login(*h.auth, "ann@example.org")));
  auto r = h.run(verify_email_login(*h.auth, "ann@example.org", " 123456 "));
  ASSERT_TRUE(r) << r.error().text();
  // The fake server generates the session id, so the test reads it from the reply instead of
  // writing it in.
  auto reply = json::parse(r->text).value();
  ASSERT_TRUE(reply["sessionId"].is_string());
  const std::string session = reply["sessionId"];
  EXPECT_EQ(r->text, R"({"status":"success","requiresTwoFactor":false,"tempToken":null,"message":null,"sessionId":")" +
                         session + "\"}");
  EXPECT_EQ(h.store.session(), session);
  EXPECT_EQ(h.server.requests("POST", "/api/login").back().body,
            R"({"data":{"email":"ann@example.org","verificationToken":"123456"},"operation":"verifyEmailBasedLogin"})");

  // A new service built over the same store must find the saved session, which shows that the
  // session outlives the first service object.
  auto restarted = h.make_service();
  EXPECT_EQ(restarted->restore_session(), Result<bool>(true));
  EXPECT_EQ(restarted->current_session_token().value(), session);

  // A blank code is refused locally, while a wrong code is refused by the server with its own
  // message.
  EXPECT_EQ(h.run(verify_email_login(*h.auth, "ann@example.org", " \t ")).error().text(),
            "Enter the verification code");
  EXPECT_EQ(h.run(verify_email_login(*h.auth, "ann@example.org", "654321")).error().text(),
            "Invalid verification code");
}

TEST(EmailLogin, SecondFactorTokenStaysInTheHost) {
  Harness h;
  // With the extra argument, the fake server answers the verification with a temporary token
  // instead of a session, as the reply below shows.
  h.user("bob@example.org", "424242");
  ASSERT_TRUE(h.run(initiate_email_login(*h.auth, "bob@example.org")));
  auto r = h.run(verify_email_login(*h.auth, "bob@example.org", "123456"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text,
            R"({"status":"pending_2fa","requiresTwoFactor":true,"tempToken":"native-2fa-challenge","message":null})");
  auto pending = h.auth->pending_two_factor_token().value();
  ASSERT_TRUE(pending);
  // The real token, with the server's "tmp-" prefix, is held by the host. Only the placeholder
  // reaches the reply, and no session is stored.
  EXPECT_TRUE(pending->starts_with("tmp-"));
  EXPECT_FALSE(h.store.session());
}

TEST(EmailLogin, VerificationAnswerForms) {
  // Each answer is sent as raw bytes. The cases cover a top-level token, a token nested under
  // data.data together with a top-level message, a token beside a session, a status taken from
  // data.status, and an empty object, which falls back to "success".
  struct Case {
    const char* answer;
    const char* reply;
    const char* pending;  // nullptr: none kept
    const char* stored;   // nullptr: nothing stored
  } cases[] = {
      {R"({"temp_token":"T1"})",
       R"({"status":"pending_2fa","requiresTwoFactor":true,"tempToken":"native-2fa-challenge","message":null})",
       "T1", nullptr},
      {R"({"data":{"data":{"temp_token":"T2"}},"message":"check"})",
       R"({"status":"pending_2fa","requiresTwoFactor":true,"tempToken":"native-2fa-challenge","message":"check"})",
       "T2", nullptr},
      // A token beside a session: the session is stored but not reported.
      {R"({"status":"success","data":{"temp_token":"T3","sessionId":"S3"}})",
       R"({"status":"success","requiresTwoFactor":true,"tempToken":"native-2fa-challenge","message":null})",
       "T3", "S3"},
      {R"({"data":{"status":"ok","sessionId":"S4"}})",
       R"({"status":"ok","requiresTwoFactor":false,"tempToken":null,"message":null,"sessionId":"S4"})",
       nullptr, "S4"},
      {R"({})", R"({"status":"success","requiresTwoFactor":false,"tempToken":null,"message":null})",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh harness for each case keeps a stored session or kept token from leaking into the
    // next case.
    Harness h;
    h.server.script("POST", "/api/login", Response::text(200, c.answer, "application/json"));
    // The scripted answer does not depend on the request, so the shortest valid address and a
    // one-character code are enough.
    auto r = h.run(verify_email_login(*h.auth, "a@b", "1"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.reply);
    auto pending = h.auth->pending_two_factor_token().value();
    EXPECT_EQ(pending, c.pending ? std::optional<std::string>(c.pending) : std::nullopt);
    EXPECT_EQ(h.store.session(), c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
  }
}

TEST(EmailLogin, CreateNewUser) {
  Harness h;
  // The name is sent trimmed, and an absent picture is sent as null.
  auto r = h.run(create_new_user(*h.auth, "new@example.org", "  New Person ", std::nullopt));
  ASSERT_TRUE(r) << r.error().text();
  auto seen = h.server.requests("POST", "/api/login");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body,
            R"({"data":{"email":"new@example.org","name":"New Person","picture":null},"operation":"createNewUser"})");
  auto reply = json::parse(r->text).value();
  EXPECT_EQ(reply["status"], "success");
  EXPECT_EQ(reply["sessionId"], h.store.session().value());
  // The reply's data is the server's whole answer, so the user sits under data.data.
  EXPECT_EQ(reply["data"]["data"]["user"]["email"], "new@example.org");

  // A second account for the same address is refused by the server, and the picture given here is
  // still forwarded in the request.
  EXPECT_EQ(h.run(create_new_user(*h.auth, "new@example.org", "Again", "p.png")).error().text(),
            "An account with this e-mail exists");
  EXPECT_EQ(h.server.requests("POST", "/api/login").back().json()["data"]["picture"], "p.png");
  EXPECT_EQ(h.run(create_new_user(*h.auth, "x@y", " ", std::nullopt)).error().text(),
            "Enter your name");

  // A 500 answer with a non-JSON body gets the command's own default failure text.
  h.server.script("POST", "/api/login", Response::text(500, "<html>oops</html>"));
  EXPECT_EQ(h.run(create_new_user(*h.auth, "x@y", "X", std::nullopt)).error().text(),
            "Failed to create user");
  // A 201 answer that is not JSON fails while decoding, not on its status.
  h.server.script("POST", "/api/login", Response::text(201, "not json", "text/plain"));
  EXPECT_EQ(h.run(create_new_user(*h.auth, "x@y", "X", std::nullopt)).error().text(),
            "error decoding response body");

  // No session in the answer: nothing stored, no sessionId, and a temporary
  // token in the answer is not passed on.
  Harness g;
  // The token in this answer is removed from the reply, and with no session in the answer nothing
  // is stored.
  g.server.script("POST", "/api/login",
                  Response::json(200, Json{{"status", "created"}, {"data", {{"temp_token", "T9"}}}}));
  auto quiet = g.run(create_new_user(*g.auth, "x@y", "X", std::nullopt));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->text, R"({"status":"created","data":{"data":{},"status":"created"}})");
  EXPECT_FALSE(g.store.session());
}

}  // namespace
}  // namespace tavrenlok::auth
