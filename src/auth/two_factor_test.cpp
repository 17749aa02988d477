// Two-factor completion against the fake cloud server: the checks on the
// code, which token goes as bearer, what a refusal leaves pending, and a
// scan of every answer of a whole sign-in for the service's temporary token.
#include "auth/two_factor.h"

#include <gtest/gtest.h>

#include "auth/account_status.h"
#include "auth/auth_test_support.h"
#include "auth/current_user.h"
#include "auth/email_login.h"

namespace tavrenlok::auth {
namespace {

using fake_cloud::Response;
using json::Json;
using testing::Harness;

// The challenge that the calls accept. The cases below show that a changed letter case or a
// trailing space makes it a refused one.
constexpr const char* kChallenge = "native-2fa-challenge";

// Signs `email` in up to the pending second factor.
void start_pending(Harness& h, const std::string& email) {
  // A failed ASSERT inside this void helper returns only from the helper, not from the calling
  // test.
  ASSERT_TRUE(h.run(initiate_email_login(*h.auth, email)));
  auto r = h.run(verify_email_login(*h.auth, email, "123456"));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(h.auth->pending_two_factor_token().value());
}

TEST(TwoFactor, RefusesMalformedCodesAndChallengesBeforeAnyRequest) {
  Harness h;
  // A pending token is present, so each refusal below can only come from the input checks and not
  // from the missing-token branch.
  ASSERT_TRUE(h.auth->set_pending_two_factor_token("tmp"));
  struct Case {
    const char* challenge;
    const char* code;
  } codes[] = {{kChallenge, "12345"},
               {kChallenge, "1234567"},
               {kChallenge, " 123456"},
               {kChallenge, "123456 "},
               {kChallenge, "\uff11\uff12\uff13\uff14\uff15\uff16"},
               {kChallenge, "12a456"},
               {"native-2fa-challengE", "123456"},
               {"native-2fa-challenge ", "123456"},
               {"tmp", "123456"}};
  // Every case fails either the byte-exact challenge test or the six-ASCII-digit test. This
  // includes padded codes and full-width digits.
  for (const auto& c : codes)
    EXPECT_EQ(h.run(verify_totp(*h.auth, c.challenge, c.code)).error().text(),
              "Enter a valid 6-digit code")
        << c.challenge << " / " << c.code;
  // U+3000 is Unicode whitespace, so this backup code trims to empty.
  EXPECT_EQ(h.run(recover_totp(*h.auth, kChallenge, " \u3000 ")).error().text(),
            "Enter a valid backup code");
  // A wrong challenge refuses even a backup code that is not empty.
  EXPECT_EQ(h.run(recover_totp(*h.auth, "x", "abc")).error().text(), "Enter a valid backup code");
  // No request was made at all, which shows that every check runs before complete_two_factor.
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(TwoFactor, WithoutAPendingSignInNothingIsSent) {
  Harness h;
  // With no pending token, both calls stop at the missing-token branch and answer the same text as
  // a refused token.
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "123456")).error().text(), "AUTH_ERROR:401");
  EXPECT_EQ(h.run(recover_totp(*h.auth, kChallenge, "code")).error().text(), "AUTH_ERROR:401");
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(TwoFactor, CodeCompletesTheSignInWithThePendingTokenAsBearer) {
  Harness h;
  h.user("bob@example.org", "424242");
  // An older stored session lets the test show that a successful second factor replaces it.
  ASSERT_TRUE(h.auth->save_session("older-session"));
  start_pending(h, "bob@example.org");
  const std::string temp = *h.auth->pending_two_factor_token().value();

  // A wrong code keeps the sign-in pending; the right one completes it.
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "000000")).error().text(), "Invalid code");
  // The failure for the wrong code leaves the same pending token, so the next attempt can still
  // complete.
  EXPECT_EQ(h.auth->pending_two_factor_token().value(), temp);
  auto r = h.run(verify_totp(*h.auth, kChallenge, "424242"));
  ASSERT_TRUE(r) << r.error().text();
  // The session is read straight from the store, and it must match the sessionId in the reply.
  const std::string session = *h.store.session();
  EXPECT_NE(session, "older-session");
  EXPECT_EQ(r->text, R"({"status":"success","sessionId":")" + session + "\"}");
  EXPECT_FALSE(h.auth->pending_two_factor_token().value());

  auto seen = h.server.requests("POST", "/api/auth/2fa/verify");
  // There are two posts, one for the wrong code and one for the right code. The second carries the
  // temporary token as bearer.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].bearer(), temp);
  EXPECT_EQ(seen[1].body, R"({"code":"424242"})");
}

TEST(TwoFactor, BackupCodeGoesUntrimmed) {
  Harness h;
  // The backup code itself has spaces at both ends, so it matches only if it arrives untrimmed.
  h.user("cy@example.org", "111111", {" spaced-code "});
  start_pending(h, "cy@example.org");
  auto r = h.run(recover_totp(*h.auth, kChallenge, " spaced-code "));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(h.server.requests("POST", "/api/auth/2fa/recovery").back().body,
            R"({"backup_code":" spaced-code "})");
  EXPECT_TRUE(h.store.session());
}

TEST(TwoFactor, A401EndsThePendingSignInButKeepsTheStoredSession) {
  Harness h;
  ASSERT_TRUE(h.auth->save_session("kept"));
  // A stale pending token sits beside a stored session, and the fake server refuses the stale
  // token with 401.
  ASSERT_TRUE(h.auth->set_pending_two_factor_token("tmp-stale"));
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "123456")).error().text(), "AUTH_ERROR:401");
  EXPECT_FALSE(h.auth->pending_two_factor_token().value());
  // Only the pending token is dropped. The stored session and the current session token are both
  // still "kept".
  EXPECT_EQ(h.store.session(), "kept");
  EXPECT_EQ(h.auth->current_session_token().value(), "kept");
}

TEST(TwoFactor, AnswersWithoutASessionKeepTheTokenPending) {
  Harness h;
  ASSERT_TRUE(h.auth->set_pending_two_factor_token("tmp-1"));
  // A success status with no session id fails after parsing, before anything is saved.
  h.server.script("POST", "/api/auth/2fa/verify", Response::json(200, Json{{"status", "success"}}));
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "123456")).error().text(),
            "Authentication response did not include a session");
  // A gateway page that is not JSON fails inside read_auth_response, with the decoder's text.
  h.server.script("POST", "/api/auth/2fa/verify", Response::text(502, "<html>bad gateway</html>"));
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "123456")).error().text(),
            "error decoding response body");
  // The store is made to fail, which shows that the save comes before the pending token is
  // cleared.
  h.store.save_error = "locked";
  h.server.script("POST", "/api/auth/2fa/verify",
                  Response::json(200, Json{{"status", "weird"}, {"data", {{"sessionId", "S"}}}}));
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "123456")).error().text(),
            "Unable to save the session in the macOS Keychain: locked");
  // After three failures in a row, the first pending token is still there.
  EXPECT_EQ(h.auth->pending_two_factor_token().value(), "tmp-1");
  h.store.save_error.reset();
  // A status other than "success" is still accepted, because the data holds a session id.
  h.server.script("POST", "/api/auth/2fa/verify",
                  Response::json(200, Json{{"status", "weird"}, {"data", {{"sessionId", "S"}}}}));
  EXPECT_EQ(h.run(verify_totp(*h.auth, kChallenge, "123456"))->text,
            R"({"status":"success","sessionId":"S"})");
}

// Every answer the interface receives in a whole two-factor sign-in, the
// failures included, is free of the service's temporary token.
TEST(TwoFactor, TheTemporaryTokenNeverReachesTheInterface) {
  Harness h;
  h.user("dee@example.org", "777777", {"backup-1"});
  std::vector<std::string> answers;
  // Both successes and errors are kept as text, so every reply can be scanned in the same way.
  auto keep = [&](const Result<json::JsonText>& r) {
    answers.push_back(r ? r->text : r.error().text());
  };
  keep(h.run(initiate_email_login(*h.auth, "dee@example.org")));
  keep(h.run(verify_email_login(*h.auth, "dee@example.org", "123456")));
  const std::string temp = *h.auth->pending_two_factor_token().value();
  // The status is read while the sign-in is still pending.
  keep(get_auth_status(*h.auth, h.library));
  keep(h.run(verify_totp(*h.auth, kChallenge, "000000")));
  keep(h.run(recover_totp(*h.auth, kChallenge, "wrong")));
  keep(h.run(get_current_user(*h.auth, h.library)));
  keep(h.run(recover_totp(*h.auth, kChallenge, "backup-1")));
  keep(get_auth_status(*h.auth, h.library));
  keep(h.run(get_current_user(*h.auth, h.library)));
  keep(h.run(logout(*h.auth, h.library)));
  // A second sign-in whose answer carries the token in every place it may.
  h.server.script("POST", "/api/login",
                  Response::json(200, Json{{"status", "pending_2fa"},
                                           {"temp_token", temp},
                                           {"data", {{"temp_token", temp}, {"data", {{"temp_token", temp}}}}}}));
  // A second sign-in whose scripted reply carries the token at three depths. The answer must still
  // leave the token out.
  keep(h.run(verify_email_login(*h.auth, "dee@example.org", "123456")));
  h.server.script("POST", "/api/login",
                  Response::json(200, Json{{"status", "success"},
                                           {"temp_token", temp},
                                           {"data", {{"temp_token", temp}, {"sessionId", "S"}}}}));
  // A successful reply puts the token next to the session id.
  keep(h.run(create_new_user(*h.auth, "eve@example.org", "Eve", std::nullopt)));

  // The count is twelve: ten answers from the first sign-in through logout, and two from the
  // scripted replies.
  ASSERT_EQ(answers.size(), 12u);
  for (const auto& a : answers) EXPECT_EQ(a.find(temp), std::string::npos) << a;
  // answers[1] is the reply from the email step, which names the placeholder challenge in place of
  // the token.
  EXPECT_NE(answers[1].find(kChallenge), std::string::npos);
}

}  // namespace
}  // namespace tavrenlok::auth
