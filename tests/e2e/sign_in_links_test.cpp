// Sign-in with Apple and Google and the account security commands through
// the headless host against the fake cloud service, with the callback
// links handed over as a second start of the program hands them over. No
// session or temporary token may show in anything the host writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/url.h"
#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

// client_id written into every URL that apple_url builds. The case with client_id=x below is
// refused, so the host checks this parameter.
const char* const kAppleId = "com.tavrenlok.desktop.signin.service";

// Holds a fake cloud service, a temporary home and a host pointed at that service with its
// standard error going to a file. Members start in declaration order, so cloud and home exist
// before stderr_file and host are built from them.
struct LinkHost {
  fake_cloud::Server cloud;
  TempDir home;
  std::string stderr_file = home.path() + "/stderr.txt";
  HostProcess host;

  // launch_links reach the host at its start, as links on the command line of a fresh start would.
  explicit LinkHost(std::vector<std::string> launch_links = {})
      : host(HEADLESS_HOST_PATH,
             {{"HOME", home.path()},
              {"XDG_DATA_HOME", home.path() + "/data"},
              {"TAVRENLOK_API_BASE", cloud.api_base()}},
             launch_links, stderr_file) {}

  // Adds a user while holding the model's mutex, since the fake server reads the model from its
  // own threads. Each user gets the backup code "backup-1" and, if given, a TOTP code.
  void add_user(const std::string& email, std::optional<std::string> totp = std::nullopt) {
    std::lock_guard lk(cloud.model().mutex);
    cloud.model().users[email] = {"id-" + email, email, "Name", std::move(totp), {"backup-1"}};
  }
  // Every token the service issued with `prefix` ("sess-", "tmp-").
  std::vector<std::string> tokens(std::string_view prefix) {
    std::lock_guard lk(cloud.model().mutex);
    std::vector<std::string> out;
    for (const auto& t : cloud.model().issued)
      if (t.starts_with(prefix)) out.push_back(t);
    return out;
  }
  // state and extra let a test change one part of an otherwise valid URL. Worked case: apple_url()
  // is accepted even with "APPLEID" in upper case, while apple_url("Web.abc"), differing only in
  // the case of state, is refused.
  std::string apple_url(const std::string& state = "web.abc", const std::string& extra = "") {
    return "https://APPLEID.apple.com/auth/authorize?" +
           url::serialize_pairs({{"client_id", kAppleId},
                                 {"redirect_uri", cloud.api_base() + "/auth/apple/android/callback"},
                                 {"response_type", "code id_token"},
                                 {"response_mode", "form_post"},
                                 {"state", state},
                                 {"nonce", "n-1"}}) +
           extra;
  }
  // Returns the error text when there is no current user, so a failed sign-in shows its reason in
  // EXPECT_EQ.
  std::string email() {
    HostAnswer user = host.call("get_current_user");
    return user.ok ? user.value.value("email", "") : user.error;
  }
  // Ends the host, then checks what it wrote: a temporary two-factor token
  // appears nowhere; a session appears in no event and nowhere on standard
  // error, and only in the replies of the commands whose reply names the new
  // session (`session_replies`, the Apple and e-mail sign-ins) or nowhere.
  void finish_without_leaks(bool session_replies = false) {
    // The host is finished first so that the transcript and the standard error file are complete
    // before they are searched.
    EXPECT_EQ(host.finish(), 0);
    std::ifstream err(stderr_file);
    std::stringstream errors;
    errors << err.rdbuf();
    auto check = [](const std::vector<std::string>& secrets, const std::vector<std::string>& texts) {
      for (const auto& secret : secrets)
        for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in " << t;
    };
    // everything is every transcript line plus standard error. events keeps only the lines that
    // start with {"event", plus standard error.
    std::vector<std::string> everything = host.transcript(), events;
    everything.push_back(errors.str());
    for (const auto& line : host.transcript())
      if (line.starts_with("{\"event\"")) events.push_back(line);
    events.push_back(errors.str());
    // Temporary tokens are searched for in everything. Sessions are searched for only in events
    // and standard error when session_replies is set, since those replies legitimately name the
    // session.
    check(tokens("tmp-"), everything);
    check(tokens("sess-"), session_replies ? events : everything);
  }
};

// Apple sign-in end to end: starting, refusing bad URLs, the callback link turned into a route,
// bad tokens, a user with a second factor, then a direct sign-in of a new user.
TEST(SignInEndToEnd, AppleWithAndWithoutSecondFactor) {
  LinkHost a;
  a.add_user("bob@example.org", "424242");

  HostAnswer started = a.host.call("start_apple_login", {{"authorizationUrl", a.apple_url()}});
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(json::write_value(started.value), R"({"status":"started"})");
  // Refused as unsafe: plain http, a host that only starts with the Apple host name, and a
  // trailing slash on the path.
  for (const auto& [url, error] : std::vector<std::pair<std::string, std::string>>{
           {"not a url", "Apple sign-in returned an invalid authorization URL"},
           {"http://appleid.apple.com/auth/authorize", "Apple sign-in returned an unsafe authorization URL"},
           {"https://appleid.apple.com.evil.example/auth/authorize", "Apple sign-in returned an unsafe authorization URL"},
           {"https://appleid.apple.com/auth/authorize/", "Apple sign-in returned an unsafe authorization URL"},
           {a.apple_url("Web.abc"), "Apple sign-in authorization parameters are invalid"},
           {"https://appleid.apple.com/auth/authorize?client_id=x", "Apple sign-in authorization parameters are invalid"},
       })
    EXPECT_EQ(a.host.call("start_apple_login", {{"authorizationUrl", url}}).error, error) << url;

  // The browser comes back through a link; the interface gets a route.
  a.host.deliver_links({"tavrenlok://apple-auth/callback?state=web.abc&id_token=tok+1&code=c"});
  // The callback link yields an app-route-pending event. The route keeps the link's query as
  // given, "+" included.
  ASSERT_TRUE(a.host.wait_event("app-route-pending"));
  EXPECT_EQ(a.host.call("take_pending_app_route").value["route"],
            "/auth/apple/callback?state=web.abc&id_token=tok+1&code=c");

  // A blank token is refused without asking the service. The forged one is sent, which is why
  // exactly one POST to the login endpoint is expected.
  EXPECT_EQ(a.host.call("login_with_apple", {{"identityToken", "  "}, {"nonce", "n"}}).error,
            "Apple sign-in is missing credentials");
  EXPECT_EQ(a.host.call("login_with_apple", {{"identityToken", "forged"}, {"nonce", "n"}}).error,
            "Invalid Apple identity token");
  EXPECT_TRUE(a.cloud.requests("POST", "/api/auth/apple/login").size() == 1);

  // bob has a TOTP code, so the answer is pending_2fa with a challenge. The recorded body shows
  // name as null when no name is given.
  HostAnswer pending = a.host.call(
      "login_with_apple",
      {{"identityToken", fake_cloud::apple_identity_token("bob@example.org")}, {"nonce", "n-1"}});
  ASSERT_TRUE(pending.ok) << pending.error;
  EXPECT_EQ(json::write_value(pending.value),
            R"({"data":{"temp_token":"native-2fa-challenge"},"status":"pending_2fa"})");
  EXPECT_EQ(a.cloud.requests("POST", "/api/auth/apple/login").back().body,
            R"({"identityToken":"apple-id-token:bob@example.org","name":null,"nonce":"n-1"})");
  ASSERT_TRUE(a.host.call("verify_totp", {{"challenge", "native-2fa-challenge"}, {"code", "424242"}}).ok);
  EXPECT_EQ(a.email(), "bob@example.org");
  ASSERT_TRUE(a.host.call("logout").ok);

  HostAnswer direct = a.host.call("login_with_apple",
                                  {{"identityToken", fake_cloud::apple_identity_token("new@example.org")},
                                   {"nonce", "n-2"},
                                   {"name", "New Person"}});
  ASSERT_TRUE(direct.ok) << direct.error;
  EXPECT_EQ(direct.value["status"], "success");
  EXPECT_TRUE(direct.value["sessionId"].is_string());
  EXPECT_EQ(a.email(), "new@example.org");
  a.finish_without_leaks(/*session_replies=*/true);
}

// A Google callback counts only after start_google_login and only once. An unsolicited link, a
// replayed link and a link carrying a planted session all change nothing.
TEST(SignInEndToEnd, GoogleCallbackActsOnlyOnceAndOnlyWhenAskedFor) {
  LinkHost a;
  a.add_user("gail@example.org");

  // Unsolicited: nothing was started, so nothing changes.
  a.host.deliver_links({"tavrenlok://google-auth/callback?sessionId=sess-planted"});
  auto refused = a.host.wait_event("google-auth-callback");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["payload"]["status"], "error");
  EXPECT_EQ(a.host.call("get_auth_status").value["state"], "unauthenticated");

  HostAnswer started = a.host.call("start_google_login");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(json::write_value(started.value), R"({"status":"started"})");
  // The start request carries the callback link, with a state parameter, URL-encoded as its
  // redirect, and no bearer token.
  auto request = a.cloud.requests("GET", "/api/auth/google/login").back();
  EXPECT_TRUE(request.query.starts_with("redirect=tavrenlok%3A%2F%2Fgoogle-auth%2Fcallback%3Fstate%3D"))
      << request.query;
  EXPECT_FALSE(request.bearer());

  std::string link = fake_cloud::google_callback_for(a.cloud, "gail@example.org");
  a.host.deliver_links({link});
  auto done = a.host.wait_event("google-auth-callback");
  ASSERT_TRUE(done);
  EXPECT_EQ(json::write_value((*done)["payload"]), R"({"status":"success"})");
  // The pending result can be taken once; taking it again gives null.
  EXPECT_EQ(json::write_value(a.host.call("take_pending_google_auth_callback").value),
            R"({"status":"success"})");
  EXPECT_TRUE(a.host.call("take_pending_google_auth_callback").value.is_null());
  EXPECT_EQ(a.email(), "gail@example.org");

  // The same link again (and a link planting another session) changes nothing.
  a.host.deliver_links({link, "tavrenlok://google-auth/callback?" +
                                  link.substr(link.find("state=")) + "x&sessionId=sess-planted"});
  // The replay and the link with "x" appended to its state both end in an error result, and the
  // signed-in user stays the same.
  EXPECT_EQ(a.host.call("take_pending_google_auth_callback").value["status"], "error");
  EXPECT_EQ(a.email(), "gail@example.org");
  // No session may appear anywhere here, replies included, since no reply in this test names one.
  a.finish_without_leaks();
}

// A Google user with a second factor is routed to the two-factor page with the challenge. An
// unknown user is routed to sign-up.
TEST(SignInEndToEnd, GoogleSecondFactorAndSignUpRoutes) {
  LinkHost a;
  a.add_user("tom@example.org", "135790");
  ASSERT_TRUE(a.host.call("start_google_login").ok);
  a.host.deliver_links({fake_cloud::google_callback_for(a.cloud, "tom@example.org")});
  ASSERT_TRUE(a.host.wait_event("app-route-pending"));
  EXPECT_EQ(a.host.call("take_pending_app_route").value["route"], "/2fa-verify?token=native-2fa-challenge");
  EXPECT_EQ(a.host.call("take_pending_google_auth_callback").value["status"], "pending_2fa");
  ASSERT_TRUE(a.host.call("verify_totp", {{"challenge", "native-2fa-challenge"}, {"code", "135790"}}).ok);
  EXPECT_EQ(a.email(), "tom@example.org");

  ASSERT_TRUE(a.host.call("start_google_login").ok);
  // An unknown user whose e-mail contains a space is sent to sign-up with the address
  // form-encoded: space becomes "+" and "@" becomes %40.
  a.host.deliver_links({fake_cloud::google_callback_for(a.cloud, "new person@example.org")});
  EXPECT_EQ(a.host.call("take_pending_app_route").value["route"], "/signup?email=new+person%40example.org");
  a.finish_without_leaks(/*session_replies=*/true);  // verify_totp names the session
}

TEST(SignInEndToEnd, LaunchLinksAreHandledAtStart) {
  // The link given at start is already pending when the first command arrives, without waiting for
  // an event.
  LinkHost a({"tavrenlok://all?preview=item-1"});
  EXPECT_EQ(a.host.call("take_pending_preview_deep_link").value["entityId"], "item-1");
  // A link with an extra path segment and a trailing slash also yields a preview. The mailto link
  // yields none, as only item-2 is pending.
  a.host.deliver_links({"tavrenlok://x/all/?preview=item-2", "mailto:a@b.c"});
  ASSERT_TRUE(a.host.wait_event("preview-deep-link-pending"));
  EXPECT_EQ(a.host.call("take_pending_preview_deep_link").value["entityId"], "item-2");
  // An empty list of links is accepted and leaves nothing pending.
  EXPECT_TRUE(a.host.deliver_links({}).ok);
  EXPECT_EQ(a.host.call("take_pending_preview_deep_link").value, nullptr);
  // A raw request line with a non-string in deepLinks is refused as a whole, with the line's id
  // echoed in the error.
  a.host.send_line(R"({"id":"bad","deepLinks":["tavrenlok://all?preview=x",1]})");
  EXPECT_EQ(*a.host.read_line(std::chrono::seconds(10)),
            R"({"id":"bad","err":"invalid request line: deepLinks must be an array of strings"})");
  a.finish_without_leaks();
}

TEST(SignInEndToEnd, SecurityCommands) {
  LinkHost a;
  a.add_user("sue@example.org");
  // With no session saved, each of these answers AUTH_REQUIRED.
  for (const char* cmd : {"get_2fa_status", "get_sessions", "generate_2fa"})
    EXPECT_EQ(a.host.call(cmd).error, "AUTH_REQUIRED") << cmd;

  // Two sessions for the same account; only the first one is handed to the host.
  std::string session = fake_cloud::sign_in_directly(a.cloud, {"id-sue", "sue@example.org", "Sue", std::nullopt, {}});
  // A second session of the same account, on another device.
  fake_cloud::sign_in_directly(a.cloud, {"id-sue", "sue@example.org", "Sue", std::nullopt, {}});
  ASSERT_TRUE(a.host.call("save_session_token", {{"token", session}}).ok);
  {
    std::lock_guard lk(a.cloud.model().mutex);
    // One token id is a string and one an integer, so the steps can show that an id must be sent
    // with the type it has.
    a.cloud.model().personal_access_tokens = {Json("pat-1"), Json(7)};
  }

  struct Step {
    const char* cmd;
    Json args;
    // Keys are sorted so that write_value gives one fixed text to compare against.
    std::string answer;  // the reply as JSON (keys sorted), or "!" and the error text
  };
  // Order matters: enabling before generating is refused, and only after a setup does a code work.
  // The integer 7 revokes the integer token, the string "7" finds nothing, and "pat-1" revokes the
  // string one.
  const Step steps[] = {
      {"get_2fa_status", Json::object(), R"({"data":{"backupCodesLeft":0,"enabled":false},"status":"success"})"},
      {"enable_2fa", {{"code", "246810"}}, "!Generate a setup first"},
      {"generate_2fa", Json::object(),
       R"({"data":{"otpauthUrl":"otpauth://totp/Tavrenlok?secret=FAKESECRET","secret":"FAKESECRET"},"status":"success"})"},
      {"enable_2fa", {{"code", "000000"}}, "!Invalid code"},
      {"enable_2fa", {{"code", 246810}}, "!invalid args `code` for command `enable_2fa`: invalid type: integer `246810`, expected a string"},
      {"logout_sessions", {{"sessions", {1}}}, "!invalid args `sessions` for command `logout_sessions`: invalid type: integer `1`, expected a string"},
      {"enable_2fa", {{"code", "246810"}}, R"({"data":{"backupCodes":["backup-N","backup-N"]},"status":"enabled"})"},
      {"regenerate_2fa_backup_codes", {{"code", "1"}}, "!Invalid code"},
      {"regenerate_2fa_backup_codes", {{"code", "246810"}}, R"({"data":{"backupCodes":["backup-N","backup-N"]},"status":"success"})"},
      {"disable_2fa", {{"code", "1"}}, "!Wrong code"},
      {"disable_2fa", {{"code", "246810"}}, R"({"data":null,"status":"disabled"})"},
      {"revoke_personal_access_token", {{"patId", 7}}, R"({"data":{"revoked":true},"status":"success"})"},
      {"revoke_personal_access_token", {{"patId", "7"}}, "!Token not found"},
      {"revoke_personal_access_token", {{"patId", "pat-1"}}, R"({"data":{"revoked":true},"status":"success"})"},
      {"revoke_personal_access_token", Json::object(), "!command revoke_personal_access_token missing required key patId"},
      {"logout_sessions", {{"sessions", {"nobody"}}}, "!No such session"},
  };
  for (const Step& s : steps) {
    HostAnswer r = a.host.call(s.cmd, s.args);
    std::string got = r.ok ? json::write_value(r.value) : "!" + r.error;
    // Backup codes are fresh each time: compare their form only.
    for (size_t at = got.find("backup-"); at != std::string::npos; at = got.find("backup-", at + 1)) {
      size_t end = got.find('"', at);
      got.replace(at, end - at, "backup-N");
    }
    EXPECT_EQ(got, s.answer) << s.cmd << " " << json::write_value(s.args);
  }
  // The integer patId was passed on as the number 7; generate posts an empty object.
  EXPECT_EQ(a.cloud.requests("POST", "/api/settings/security/pat/revoke").front().body, R"({"pat_id":7})");
  EXPECT_EQ(a.cloud.requests("POST", "/api/settings/security/2fa/generate").front().body, "{}");

  HostAnswer sessions = a.host.call("get_sessions");
  ASSERT_TRUE(sessions.ok) << sessions.error;
  EXPECT_EQ(sessions.value["status"], "success");
  EXPECT_EQ(sessions.value["data"]["status"], "ok");
  ASSERT_EQ(sessions.value["data"]["sessions"].size(), 2u);
  Json ids = Json::array();
  for (const Json& s : sessions.value["data"]["sessions"]) ids.push_back(s["id"]);
  // Both listed sessions are ended, including the one saved in the host, so loggedOut is 2.
  HostAnswer ended = a.host.call("logout_sessions", {{"sessions", ids}});
  ASSERT_TRUE(ended.ok) << ended.error;
  EXPECT_EQ(json::write_value(ended.value), R"({"data":{"loggedOut":2,"status":"done"},"status":"success"})");
  // This program's own session was among them: the service now refuses it.
  EXPECT_EQ(a.host.call("get_2fa_status").error, "AUTH_REQUIRED");
  a.finish_without_leaks();
}

}  // namespace
}  // namespace tavrenlok::testing
