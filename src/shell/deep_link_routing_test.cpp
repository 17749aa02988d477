/*
 * Tests deep-link routing against an in-memory platform. Each test builds a Routing fixture: fake
 * windows, a secret store, and a registry holding both pending slots and a real AuthService. It
 * delivers link lists through handle_deep_link_texts or handle_deep_link_event. It then checks
 * what was stored, which events the fake windows recorded and how the panels changed. Pending
 * values are read with take, so every read also empties its slot. Google cases first start a real
 * sign-in to get a valid state, then append the query under test.
 */
#include "shell/deep_link_routing.h"

#include <gtest/gtest.h>

#include "app_state/shell_state.h"
#include "auth/auth_service.h"
#include "auth/google_login.h"
#include "platform/memory/memory_platform.h"

namespace tavrenlok::shell {
namespace {

using namespace std::chrono_literals;
using platform::memory::MemoryPlatform;

struct Routing {
  MemoryPlatform plat;
  StateRegistry registry;
  std::shared_ptr<auth::AuthService> auth;
  AppHandle app;

  // Passing false leaves "main" out, which exercises the refusing paths. The launcher and menubar
  // start visible so that hiding them can be observed.
  explicit Routing(bool with_main = true) {
    if (with_main) plat.windows.add_window("main");
    plat.windows.add_window("launcher", {.visible = true});
    plat.windows.add_window("menubar", {.visible = true});
    registry.register_value(std::make_shared<PendingPreviewDeepLink>());
    registry.register_value(std::make_shared<PendingAppRoute>());
    auth = *auth::create_auth_service(plat.secrets,
                                      *auth::resolve_cloud_endpoints("http://127.0.0.1:9/api"));
    registry.register_value(auth);
    app = AppHandle{&registry, plat.view()};
  }

  void deliver(std::vector<std::string> links) { handle_deep_link_texts(app, links); }
  // route and preview take the stored value, so a second call returns nothing. The dereference
  // expects take itself to succeed.
  std::optional<std::string> route() { return *registry.get<PendingAppRoute>()->take(); }
  std::optional<std::string> preview() { return *registry.get<PendingPreviewDeepLink>()->take(); }
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const auto& e : plat.windows.events()) names.push_back(e.event);
    return names;
  }
  // back() requires at least one recorded event, so this helper must only be called after an event
  // was emitted.
  std::string last_payload() { return plat.windows.events().back().payload; }
  std::optional<std::string> session() {
    return *plat.secrets.read(auth::kSessionService, auth::kSessionAccount);
  }
  // A started Google sign-in's callback link with `query` appended.
  std::string google_link(std::string_view query,
                          std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
    // Starting a sign-in registers its state with the auth service. The query is joined with "&"
    // because the callback link already carries the state parameter.
    std::string state = *auth->begin_google_sign_in(started);
    std::string link = auth::google_callback_link(state);
    if (!query.empty()) link += "&" + std::string(query);
    return link;
  }
};

TEST(DeepLinkRouting, PreviewLinks) {
  const std::string max(512, 'x');
  struct Case {
    std::string link;
    std::optional<std::string> kept;
  };
  // The cases check trimming of encoded spaces, each accepted path form, the exact "/allx" and
  // "All" mismatches, and a duplicate preview whose first value is "+". They also check the 512-
  // versus 513-byte boundary, two encoded control characters, a missing value and a foreign
  // scheme.
  const Case cases[] = {
      {"tavrenlok://all?preview=%20abc%20", "abc"},
      {"tavrenlok://x/all?preview=a", "a"},
      {"tavrenlok://x/all/more?preview=a", "a"},
      {"tavrenlok:///all?preview=a", "a"},
      {"tavrenlok://x/allx?preview=a", std::nullopt},
      {"tavrenlok://All?preview=a", std::nullopt},
      {"tavrenlok://all?preview=+&preview=b", std::nullopt},
      {"tavrenlok://all?preview=" + max, max},
      {"tavrenlok://all?preview=" + max + "x", std::nullopt},
      {"tavrenlok://all?preview=a%09b", std::nullopt},
      {"tavrenlok://all?preview=a%C2%85b", std::nullopt},
      {"tavrenlok://all", std::nullopt},
      {"https://all?preview=a", std::nullopt},
  };
  for (const Case& c : cases) {
    Routing r;
    r.deliver({c.link});
    EXPECT_EQ(r.preview(), c.kept) << c.link;
    // A kept id means exactly one event, both panels hidden, and main shown and focused, which is
    // what present does.
    if (c.kept) {
      EXPECT_EQ(r.events(), std::vector<std::string>{"preview-deep-link-pending"}) << c.link;
      EXPECT_FALSE(r.plat.windows.window("launcher")->visible);
      EXPECT_FALSE(r.plat.windows.window("menubar")->visible);
      EXPECT_TRUE(r.plat.windows.window("main")->visible);
      EXPECT_TRUE(r.plat.windows.window("main")->focused);
    } else {
      // A refused preview also leaves the route slot empty, so the link did not fall through into
      // a route.
      EXPECT_TRUE(r.events().empty()) << c.link;
      EXPECT_FALSE(r.route()) << c.link;
    }
  }
}

TEST(DeepLinkRouting, AppleCallbackRoutes) {
  const std::string bad(kInvalidAppleCallbackRoute);
  struct Case {
    std::string link;
    std::string route;
  };
  // The first case shows x=1 dropped, the original order kept and values re-encoded: %20 becomes
  // "+", ":" becomes "%3A", and an empty user value is kept.
  const Case cases[] = {
      {"tavrenlok://apple-auth/callback?code=a+b&x=1&state=web.1%20z&id_token=p%2Fq:r&user=",
       "/auth/apple/callback?code=a+b&state=web.1+z&id_token=p%2Fq%3Ar&user="},
      {"tavrenlok://apple-auth/callback?error=user_cancelled", "/auth/apple/callback?error=user_cancelled"},
      {"tavrenlok://apple-auth/callback?code=1&code=2", bad},
      {"tavrenlok://apple-auth/callback?other=1", bad},
      {"tavrenlok://apple-auth/callback", bad},
      {"tavrenlok://apple-auth/callback?code=a%0Ab", bad},
      {"tavrenlok://apple-auth/callback?code=" + std::string(12000, 'c'),
       "/auth/apple/callback?code=" + std::string(12000, 'c')},
      {"tavrenlok://apple-auth/callback?code=" + std::string(12001, 'c'), bad},
  };
  for (const Case& c : cases) {
    Routing r;
    r.deliver({c.link});
    EXPECT_EQ(r.route(), c.route) << c.link.substr(0, 80);
    // Every case, including the error route, stores a route and announces it exactly once.
    EXPECT_EQ(r.events(), std::vector<std::string>{"app-route-pending"});
  }

  // Each value within its limit, but the encoded route too long: nothing is kept.
  Routing r;
  // Each run of slashes is within the 12000-byte value limit but encodes to far more bytes,
  // pushing the route past 16384.
  std::string slashes(6000, '/');
  r.deliver({"tavrenlok://apple-auth/callback?code=" + slashes + "&state=" + slashes});
  EXPECT_FALSE(r.route());
  EXPECT_TRUE(r.events().empty());

  // Host and path are compared exactly.
  Routing other;
  // Both links arrive in one list. An uppercase host and a trailing slash on the path each fail
  // the exact match.
  other.deliver({"tavrenlok://Apple-Auth/callback?code=1", "tavrenlok://apple-auth/callback/?code=1"});
  EXPECT_FALSE(other.route());
}

TEST(DeepLinkRouting, StoringARouteValidatesIt) {
  struct Case {
    std::string route;
    std::optional<std::string> kept;  // nothing: refused
  };
  // The boundary sits at 16384 bytes in total: "/" plus 16383 letters passes, and one more byte is
  // refused. Whitespace-only, relative, "//" and backslash routes and a DEL character are refused.
  const Case cases[] = {
      {"/", "/"},
      {"  /all?x=1 ", "/all?x=1"},
      {"/" + std::string(16383, 'a'), "/" + std::string(16383, 'a')},
      {"/" + std::string(16384, 'a'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"all", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a\x7f", std::nullopt},
  };
  for (const Case& c : cases) {
    Routing r;
    Status s = store_pending_app_route(r.app, c.route);
    if (c.kept) {
      EXPECT_TRUE(s) << c.route.substr(0, 40);
      EXPECT_EQ(r.route(), c.kept);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), kInvalidRoute);
      EXPECT_FALSE(r.route());
    }
  }
  // Without main, storing reports kMainWindowUnavailable, and a preview link is dropped with no
  // event.
  Routing no_main(false);
  Status s = store_pending_app_route(no_main.app, "/x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kMainWindowUnavailable);
  EXPECT_FALSE(no_main.route());
  no_main.deliver({"tavrenlok://all?preview=a"});
  EXPECT_FALSE(no_main.preview());
  EXPECT_TRUE(no_main.events().empty());
}

TEST(DeepLinkRouting, AListIsHandledWholeOrNotAtAll) {
  Routing r;
  // The valid first link is not stored because the second element fails to parse.
  r.deliver({"tavrenlok://all?preview=a", "not a url"});
  EXPECT_FALSE(r.preview());
  // Each payload is refused whole: a number element, trailing text, an object, and an empty array
  // that carries no link.
  handle_deep_link_event(r.app, R"(["tavrenlok://all?preview=a", 5])");
  handle_deep_link_event(r.app, R"(["tavrenlok://all?preview=a"] x)");
  handle_deep_link_event(r.app, R"({"url":"tavrenlok://all?preview=a"})");
  handle_deep_link_event(r.app, "[]");
  EXPECT_FALSE(r.preview());
  EXPECT_TRUE(r.events().empty());
  // Whitespace around the array is accepted. Both links in the list are acted on, in order.
  handle_deep_link_event(r.app,
                         R"( ["tavrenlok://all?preview=a", "tavrenlok://apple-auth/callback?code=1"] )");
  EXPECT_EQ(r.preview(), "a");
  EXPECT_EQ(r.route(), "/auth/apple/callback?code=1");
}

TEST(DeepLinkRouting, GoogleCallbackOutcomes) {
  struct Case {
    std::string query;
    std::string record;
    std::optional<std::string> route;
    bool saves_session = false;
    std::optional<std::string> two_factor;
  };
  // The cases: success saves sessionId and ignores error; pending2fa takes precedence over
  // sessionId and routes to the native 2FA page; signup drops a blank email; "TRUE" does not
  // trigger signup; an error parameter becomes the message; a duplicated sessionId is invalid.
  const Case cases[] = {
      {"sessionId=sess-1&error=ignored", R"({"status":"success"})", std::nullopt, true},
      {"pending2fa=tmp-1&sessionId=sess-1", R"({"status":"pending_2fa"})",
       std::string(kNative2faRoute), false, "tmp-1"},
      {"signupRequired=true&email=a%40b.c&name=Ann+Lee", R"({"status":"signup_required","email":"a@b.c","name":"Ann Lee"})",
       "/signup?email=a%40b.c&name=Ann+Lee"},
      {"signupRequired=true&email=+&name=Ann", R"({"status":"signup_required","name":"Ann"})",
       "/signup?name=Ann"},
      {"signupRequired=true", R"({"status":"signup_required"})", "/signup"},
      {"signupRequired=TRUE&sessionId=sess-1", R"({"status":"success"})", std::nullopt, true},
      {"error=access_denied", R"({"status":"error","message":"access_denied"})"},
      {"sessionId=+&sessionId=sess-1", R"({"status":"error","message":"Google sign-in returned an invalid response"})"},
  };
  for (const Case& c : cases) {
    Routing r;
    r.deliver({r.google_link(c.query)});
    EXPECT_EQ(r.route(), c.route) << c.query;
    EXPECT_EQ(r.events().back(), "google-auth-callback") << c.query;
    EXPECT_EQ(r.last_payload(), c.record) << c.query;
    EXPECT_EQ(r.session(), c.saves_session ? std::optional<std::string>("sess-1") : std::nullopt)
        << c.query;
    // The pending two-factor token is set only in the pending_2fa case.
    EXPECT_EQ(*r.auth->pending_two_factor_token(), c.two_factor) << c.query;
    // The auth service also keeps the outcome. take returns it once and afterwards returns "null".
    auto taken = auth::take_pending_google_auth_callback(*r.auth);
    EXPECT_EQ(taken->text, c.record);
    EXPECT_EQ(auth::take_pending_google_auth_callback(*r.auth)->text, "null");
  }
}

TEST(DeepLinkRouting, GoogleCallbackThatNoSignInAskedForChangesNothing) {
  const std::string refused =
      R"({"status":"error","message":")" + std::string(auth::kUnrequestedGoogleCallback) + R"("})";
  Routing r;
  // The pre-set token lets the test check that refused callbacks leave it untouched.
  ASSERT_TRUE(r.auth->set_pending_two_factor_token("kept"));

  // Unsolicited: no sign-in was started.
  r.deliver({"tavrenlok://google-auth/callback?state=guess&sessionId=attacker"});
  EXPECT_EQ(r.last_payload(), refused);

  // A started sign-in, but another state, or none.
  std::string good = r.google_link("sessionId=sess-1");
  std::string wrong = good;
  // Four characters after "state=" are overwritten to produce a mismatching state. The second link
  // carries no state at all.
  wrong.replace(wrong.find("state=") + 6, 4, "zzzz");
  r.deliver({wrong, "tavrenlok://google-auth/callback?sessionId=attacker"});
  EXPECT_EQ(r.last_payload(), refused);
  EXPECT_FALSE(r.session());

  // The right one is acted on once; its replay is refused.
  r.deliver({good});
  EXPECT_EQ(r.last_payload(), R"({"status":"success"})");
  EXPECT_EQ(r.session(), "sess-1");
  // The good state reused with a different sessionId is refused, and the saved session stays
  // "sess-1".
  r.deliver({good.substr(0, good.find("&")) + "&sessionId=attacker"});
  EXPECT_EQ(r.last_payload(), refused);
  EXPECT_EQ(r.session(), "sess-1");

  // Expired after ten minutes.
  r.deliver({r.google_link("pending2fa=late", std::chrono::steady_clock::now() - 11min)});
  EXPECT_EQ(r.last_payload(), refused);
  EXPECT_EQ(*r.auth->pending_two_factor_token(), "kept");
  EXPECT_FALSE(r.route());
}

TEST(DeepLinkRouting, GoogleFailuresBecomeErrorRecords) {
  Routing r;
  // An unavailable secret store makes saving the session fail, which turns the outcome into an
  // error record whose message starts with kSaveStoreFailed.
  r.plat.secrets.set_unavailable("locked");
  r.deliver({r.google_link("sessionId=sess-1")});
  auto record = json::parse(r.last_payload());
  EXPECT_EQ((*record)["status"], "error");
  EXPECT_TRUE((*record)["message"].get<std::string>().starts_with(auth::kSaveStoreFailed));

  // Without the main window the record is still kept, but not announced.
  Routing no_main(false);
  no_main.deliver({no_main.google_link("signupRequired=true")});
  EXPECT_TRUE(no_main.events().empty());
  EXPECT_EQ(auth::take_pending_google_auth_callback(*no_main.auth)->text,
            R"({"status":"signup_required"})");
}

TEST(DeepLinkRouting, SetupStepHandlesLaunchLinksThenLaterOnes) {
  Routing r;
  // The launch link is handled inside subscribe_deep_links, and later deliveries go through the
  // subscription. Because each take empties the slot, the second read sees only "later".
  platform::memory::MemoryDeepLinks links({"tavrenlok://all?preview=launch"});
  AppHandle app = r.app;
  app.platform.deep_links = &links;
  subscribe_deep_links(app);
  EXPECT_EQ(r.preview(), "launch");
  links.deliver({"tavrenlok://all?preview=later"});
  EXPECT_EQ(r.preview(), "later");
}

}  // namespace
}  // namespace tavrenlok::shell
