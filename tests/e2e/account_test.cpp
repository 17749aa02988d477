// Sign-in through the headless host against the fake cloud service running
// in this test process (TAVRENLOK_API_BASE points the host at it): e-mail
// code, the second factor, the current user and logout.
#include <gtest/gtest.h>

#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

// The members are built in declaration order, so the cloud and the home directory exist before the
// host's initializer reads api_base() and path().
struct AccountHost {
  fake_cloud::Server cloud;
  TempDir home;
  HostProcess host{HEADLESS_HOST_PATH,
                   {{"HOME", home.path()},
                    {"XDG_DATA_HOME", home.path() + "/data"},
                    {"TAVRENLOK_API_BASE", cloud.api_base()}}};
  // Every answer and event text the interface would have received.
  std::vector<std::string> seen;

  // Each answer is recorded as compact JSON when it succeeds, or as its error text otherwise, for
  // the token check at the end.
  HostAnswer call(const std::string& cmd, const Json& args = Json::object()) {
    HostAnswer a = host.call(cmd, args);
    seen.push_back(a.ok ? json::write_value(a.value) : a.error);
    return a;
  }

  // Replaces any user with the same e-mail; passing a TOTP value gives the user a second factor,
  // and every user gets the backup code "backup-1".
  void add_user(const std::string& email, std::optional<std::string> totp = std::nullopt) {
    std::lock_guard lk(cloud.model().mutex);
    cloud.model().users[email] = {"id-" + email, email, "Name", std::move(totp), {"backup-1"}};
  }
};

TEST(AccountEndToEnd, EmailSignInCurrentUserAndLogout) {
  AccountHost a;
  a.add_user("ann@example.org");

  HostAnswer status = a.call("get_auth_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(json::write_value(status.value), R"({"state":"unauthenticated","user":null})");

  // The spaces around the address are trimmed before it is sent to /api/login.
  HostAnswer start = a.call("initiate_email_login", {{"email", " ann@example.org "}});
  ASSERT_TRUE(start.ok) << start.error;
  EXPECT_EQ(start.value["requiresTwoFactor"], false);
  EXPECT_EQ(a.cloud.requests("POST", "/api/login").at(0).json()["data"]["email"], "ann@example.org");

  // The fake service rejects 000000 and accepts 123456 as the e-mail code.
  HostAnswer wrong = a.call("verify_email_login", {{"email", "ann@example.org"}, {"verificationToken", "000000"}});
  EXPECT_EQ(wrong.error, "Invalid verification code");

  HostAnswer verified =
      a.call("verify_email_login", {{"email", "ann@example.org"}, {"verificationToken", "123456"}});
  ASSERT_TRUE(verified.ok) << verified.error;
  ASSERT_TRUE(verified.value["sessionId"].is_string());
  const std::string session = verified.value["sessionId"];

  // The session id must be saved before get_current_user; the later request then carries it as its
  // bearer.
  HostAnswer saved = a.call("save_session_token", {{"token", session}});
  ASSERT_TRUE(saved.ok) << saved.error;

  HostAnswer user = a.call("get_current_user");
  ASSERT_TRUE(user.ok) << user.error;
  EXPECT_EQ(user.value["email"], "ann@example.org");
  EXPECT_EQ(a.cloud.requests("GET", "/api/get-user").back().bearer(), session);

  status = a.call("get_auth_status");
  EXPECT_EQ(status.value["state"], "authenticated");
  EXPECT_EQ(status.value["user"]["email"], "ann@example.org");

  // Logout answers null and sends one POST carrying the session as its bearer; afterwards the
  // state is unauthenticated and get_current_user answers AUTH_REQUIRED.
  HostAnswer out = a.call("logout");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  auto logouts = a.cloud.requests("POST", "/api/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].bearer(), session);

  status = a.call("get_auth_status");
  EXPECT_EQ(json::write_value(status.value), R"({"state":"unauthenticated","user":null})");
  EXPECT_EQ(a.call("get_current_user").error, "AUTH_REQUIRED");
  // The host must exit with code 0.
  EXPECT_EQ(a.host.finish(), 0);
}

// The interface only ever sees the challenge "native-2fa-challenge"; the service's real temp token
// is read straight from the fake model, under its mutex.
TEST(AccountEndToEnd, SecondFactorWithoutShowingTheServicesToken) {
  AccountHost a;
  a.add_user("bob@example.org", "424242");
  ASSERT_TRUE(a.call("initiate_email_login", {{"email", "bob@example.org"}}).ok);
  HostAnswer pending =
      a.call("verify_email_login", {{"email", "bob@example.org"}, {"verificationToken", "123456"}});
  ASSERT_TRUE(pending.ok) << pending.error;
  EXPECT_EQ(pending.value["tempToken"], "native-2fa-challenge");
  EXPECT_EQ(pending.value["requiresTwoFactor"], true);
  std::string temp;
  {
    std::lock_guard lk(a.cloud.model().mutex);
    ASSERT_EQ(a.cloud.model().temp_tokens.size(), 1u);
    temp = a.cloud.model().temp_tokens.begin()->first;
  }

  // A five-digit code gets the format error, and a six-digit wrong code gets "Invalid code".
  EXPECT_EQ(a.call("verify_totp", {{"challenge", "native-2fa-challenge"}, {"code", "12345"}}).error,
            "Enter a valid 6-digit code");
  EXPECT_EQ(a.call("verify_totp", {{"challenge", "native-2fa-challenge"}, {"code", "111111"}}).error,
            "Invalid code");
  HostAnswer done = a.call("recover_totp", {{"challenge", "native-2fa-challenge"}, {"backupCode", "backup-1"}});
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.value["status"], "success");
  // The recovery request carries the service's temp token as its bearer, so the host maps the
  // challenge to that token itself.
  EXPECT_EQ(a.cloud.requests("POST", "/api/auth/2fa/recovery").back().bearer(), temp);
  EXPECT_EQ(a.call("get_current_user").value["email"], "bob@example.org");
  EXPECT_EQ(a.call("get_auth_status").value["state"], "authenticated");
  ASSERT_TRUE(a.call("logout").ok);
  EXPECT_EQ(a.host.finish(), 0);

  // The host's events are checked too: neither an answer nor an event may contain the temp token.
  for (const auto& e : a.host.events()) a.seen.push_back(json::write_value(e));
  for (const auto& s : a.seen) EXPECT_EQ(s.find(temp), std::string::npos) << s;
}

}  // namespace
}  // namespace tavrenlok::testing
