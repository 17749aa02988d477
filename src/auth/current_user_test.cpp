// The current user, logout, the library's owner and get_auth_status,
// against the fake cloud server and an in-memory library.
#include "auth/current_user.h"

#include <gtest/gtest.h>

#include "auth/account_status.h"
#include "auth/auth_test_support.h"

namespace tavrenlok::auth {
namespace {

using fake_cloud::Response;
using json::Json;
using testing::Harness;

// The expected text is compact JSON with its keys in this order; the reply, the library's row and
// the in-memory user must all match it byte for byte.
TEST(CurrentUser, FetchesAndKeepsTheUser) {
  Harness h;
  auto u = h.user("ann@example.org");
  ASSERT_TRUE(h.auth->save_session(fake_cloud::sign_in_directly(h.server, u)));
  auto r = h.run(get_current_user(*h.auth, h.library));
  ASSERT_TRUE(r) << r.error().text();
  const std::string expected =
      R"({"_id":"id-ann@example.org","email":"ann@example.org","name":"Name of ann@example.org","twoFactorEnabled":false})";
  EXPECT_EQ(r->text, expected);
  EXPECT_EQ(h.library.cached_user_text, expected);
  EXPECT_EQ(json::write_value(*h.auth->cached_user().value()), expected);
  // Fetching the user ends any pending owner check.
  EXPECT_FALSE(h.auth->owner_check_pending());
}

// A "data" member is the user even when it is null; a body without one, or a body that is not an
// object, is kept whole.
TEST(CurrentUser, TheUserIsTheDataMemberWhenThereIsOne) {
  struct Case {
    const char* body;
    const char* user;
  } cases[] = {{R"({"data":{"a":1},"status":"x"})", R"({"a":1})"},
               {R"({"data":null})", "null"},
               {R"({"name":"whole"})", R"({"name":"whole"})"},
               {R"([1,2])", "[1,2]"}};
  for (const auto& c : cases) {
    // A fresh harness per case, so each case starts with no cached user and its own server.
    Harness h;
    ASSERT_TRUE(h.auth->save_session("tok"));
    h.server.script("GET", "/api/get-user", Response::text(200, c.body, "application/json"));
    auto r = h.run(get_current_user(*h.auth, h.library));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, c.user);
    EXPECT_EQ(h.library.cached_user_text, c.user);
  }
  // A stored null is a user: it is the fallback afterwards.
  Harness h;
  // The stored text "null" parses to a present optional holding null, so with no session the
  // fallback answers it instead of AUTH_REQUIRED.
  h.library.cached_user_text = "null";
  EXPECT_EQ(h.run(get_current_user(*h.auth, h.library))->text, "null");
}

TEST(CurrentUser, FallsBackToTheCachedUserOnlyWhenTheServiceCannotBeAsked) {
  const char* cached = R"({"_id":"u1"})";
  struct Case {
    const char* what;
    bool session;
    bool cache;
    std::optional<Response> answer;  // none: the server is gone
    const char* expected;            // a reply, or the error text
    bool ok;
  } cases[] = {
      {"no session, cached", false, true, std::nullopt, cached, true},
      {"no session, nothing cached", false, false, std::nullopt, "AUTH_REQUIRED", false},
      {"unreachable, cached", true, true, std::nullopt, cached, true},
      {"401, cached", true, true, Response::json(401, Json::object()), cached, true},
      {"401, nothing cached", true, false, Response::json(401, Json::object()), "AUTH_REQUIRED", false},
      {"500 with a message, cached", true, true, Response::json(500, Json{{"message", "broken"}}),
       "broken", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.cache) h.library.cached_user_text = cached;
    if (c.session) {
      ASSERT_TRUE(h.auth->save_session("tok"));
    }
    // Cases with a session but no scripted answer swap in a service whose endpoints point at a
    // port that no server holds any more.
    std::shared_ptr<AuthService> auth = h.auth;
    if (c.answer) {
      h.server.script("GET", "/api/get-user", *c.answer);
    } else if (c.session) {
      // A service whose port no longer answers.
      int port;
      {
        // The server is destroyed at the end of this block; only its port number is kept.
        fake_cloud::Server closed;
        port = closed.port();
      }
      auto e = resolve_cloud_endpoints("http://127.0.0.1:" + std::to_string(port) + "/api");
      auth = *create_auth_service(h.store, *e);
      ASSERT_TRUE(auth->save_session("tok"));
    }
    auto r = h.run(get_current_user(*auth, h.library));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->text, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.expected);
    }
    if (!c.session) {
      // Without a session, get_current_user answers before any request is made.
      EXPECT_TRUE(h.server.requests().empty());
    }
    if (c.answer && c.answer->status == 401) {
      // A 401 drops the stored session.
      EXPECT_FALSE(h.store.session());
      // The cached user survives the 401.
      EXPECT_EQ(h.library.cached_user_text.has_value(), c.cache);
    }
    if (c.answer && c.answer->status == 500) {
      // A failing status other than 401 is an error carrying the service's message, and it leaves
      // the cached user as it was.
      EXPECT_EQ(h.library.cached_user_text, cached);
    }
  }

  // Unreachable with nothing cached: the client's text.
  Harness h;
  int port;
  {
    fake_cloud::Server closed;
    port = closed.port();
  }
  auto auth = *create_auth_service(
      h.store, *resolve_cloud_endpoints("http://127.0.0.1:" + std::to_string(port) + "/api"));
  ASSERT_TRUE(auth->save_session("tok"));
  auto r = h.run(get_current_user(*auth, h.library));
  ASSERT_FALSE(r);
  // With nothing to fall back on, the HTTP client's own error text is the answer.
  EXPECT_TRUE(r.error().text().starts_with("error sending request")) << r.error().text();
}

TEST(CurrentUser, AnotherUsersLibraryIsClearedBeforeTheUserIsKept) {
  Harness h;
  auto ann = h.user("ann@example.org");
  auto bob = h.user("bob@example.org");
  ASSERT_TRUE(h.auth->save_session(fake_cloud::sign_in_directly(h.server, ann)));
  ASSERT_TRUE(h.run(get_current_user(*h.auth, h.library)));
  // Five records that must survive a second fetch for the same identity.
  h.library.records = 5;
  // Ann again (her record changed): the library stays.
  {
    std::lock_guard lk(h.server.model().mutex);
    h.server.model().users["ann@example.org"].name = "Ann Renamed";
  }
  ASSERT_TRUE(h.run(get_current_user(*h.auth, h.library)));
  EXPECT_EQ(h.library.clears, 0);
  EXPECT_EQ(h.library.records, 5);

  // Bob signs in on the same machine.
  ASSERT_TRUE(h.auth->save_session(fake_cloud::sign_in_directly(h.server, bob)));
  // Saving Bob's session marks the owner check pending.
  EXPECT_TRUE(h.auth->owner_check_pending());
  // The library's stored user is Ann while the service names Bob; the identities differ, so the
  // library and the undo history are each cleared once before Bob is cached.
  ASSERT_TRUE(h.run(ensure_library_owner(*h.auth, h.library)));
  EXPECT_EQ(h.library.clears, 1);
  EXPECT_EQ(h.library.records, 0);
  EXPECT_EQ(h.history_clears, 1);
  EXPECT_FALSE(h.auth->owner_check_pending());
  EXPECT_NE(h.library.cached_user_text->find("bob@example.org"), std::string::npos);
  // Checked once per sign-in.
  const auto gets = h.server.requests("GET", "/api/get-user").size();
  // The flag is off now, so this call sends no request and clears nothing.
  ASSERT_TRUE(h.run(ensure_library_owner(*h.auth, h.library)));
  EXPECT_EQ(h.server.requests("GET", "/api/get-user").size(), gets);
  EXPECT_EQ(h.library.clears, 1);

  // An email alone gives "email:e"; an integer "id" wins over the email as "id:7"; null is not an
  // object and so has no identity.
  EXPECT_EQ(user_identity(Json{{"email", "e"}}), "email:e");
  EXPECT_EQ(user_identity(Json{{"id", 7}, {"email", "e"}}), "id:7");
  EXPECT_EQ(user_identity(Json(nullptr)), std::nullopt);
}

// Each case must end signed out locally: one uses the server's default answer, one a 500, one a
// 200 whose body is cut off, and the last never sends the POST.
TEST(Logout, ClearsEverythingLocalWhateverTheServiceSays) {
  struct Case {
    const char* what;
    bool session;
    std::optional<Response> answer;
  } cases[] = {{"accepted", true, std::nullopt},
               {"refused", true, Response::json(500, Json{{"message", "no"}})},
               {"cut off", true, Response{.status = 200, .body = R"({"status":"success"})", .cut_after = 3}},
               {"signed out already", false, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    auto u = h.user("ann@example.org");
    if (c.session) {
      ASSERT_TRUE(h.auth->save_session(fake_cloud::sign_in_directly(h.server, u)));
      ASSERT_TRUE(h.run(get_current_user(*h.auth, h.library)));
    }
    if (c.answer) h.server.script("POST", "/api/logout", *c.answer);
    // A pending two-factor token must also be gone after logout.
    ASSERT_TRUE(h.auth->set_pending_two_factor_token("tmp"));
    h.library.records = 3;
    auto r = h.run(logout(*h.auth, h.library));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "null");
    // Exactly one POST to /api/logout, and only when there was a session to end.
    EXPECT_EQ(h.server.requests("POST", "/api/logout").size(), c.session ? 1u : 0u);
    EXPECT_FALSE(h.store.session());
    EXPECT_FALSE(h.auth->pending_two_factor_token().value());
    EXPECT_FALSE(h.auth->cached_user().value());
    EXPECT_EQ(h.library.records, 0);
    EXPECT_FALSE(h.library.cached_user_text);
    EXPECT_EQ(h.history_clears, 1);
    EXPECT_EQ(get_auth_status(*h.auth, h.library)->text, R"({"state":"unauthenticated","user":null})");
  }
}

// Removing the stored session fails, yet the token is gone from memory, the library is emptied and
// the history is cleared; the error is the store's text behind a prefix.
TEST(Logout, ReportsFailuresAfterClearingWhatItCan) {
  Harness h;
  ASSERT_TRUE(h.auth->save_session("tok"));
  h.library.records = 3;
  h.store.remove_error = "denied";
  auto r = h.run(logout(*h.auth, h.library));
  EXPECT_EQ(r.error().text(), "Unable to delete the macOS Keychain session: denied");
  EXPECT_FALSE(h.auth->current_session_token().value());
  EXPECT_EQ(h.library.records, 0);
  EXPECT_EQ(h.history_clears, 1);

  // A library that cannot be cleared: its error wins, the history still goes.
  Harness g;
  // With no session, the only failure is the library's, so its text is the answer;
  // clear_local_library still clears the history.
  g.library.clear_error = "database is locked";
  EXPECT_EQ(g.run(logout(*g.auth, g.library)).error().text(), "database is locked");
  EXPECT_EQ(g.history_clears, 1);
}

// The status takes the user from memory before the library, and is authenticated only with a
// stored session.
TEST(AuthStatus, SessionAndUserFromMemoryOrLibrary) {
  Harness h;
  EXPECT_EQ(get_auth_status(*h.auth, h.library)->text, R"({"state":"unauthenticated","user":null})");
  h.library.cached_user_text = R"({"_id":"stored"})";
  EXPECT_EQ(get_auth_status(*h.auth, h.library)->text,
            R"({"state":"unauthenticated","user":{"_id":"stored"}})");
  ASSERT_TRUE(h.auth->set_cached_user(Json{{"_id", "memory"}}));
  // Surrounding whitespace, including a non-breaking space, is trimmed before the token is stored;
  // a blank token is refused.
  ASSERT_TRUE(save_session_token(*h.auth, "\u00a0 tok \n"));
  EXPECT_EQ(h.store.session(), "tok");
  EXPECT_EQ(get_auth_status(*h.auth, h.library)->text,
            R"({"state":"authenticated","user":{"_id":"memory"}})");
  EXPECT_EQ(save_session_token(*h.auth, " \t").error().text(), "Missing session token");
  // A library load error becomes the status's error.
  h.library.load_error = "malformed JSON";
  EXPECT_EQ(get_auth_status(*h.auth, h.library).error().text(), "malformed JSON");

  // A restore that fails is the answer.
  Harness g;
  // With a session in the store and reads failing, the restore inside get_auth_status fails, and
  // its prefixed text is returned.
  g.store.put_session("x");
  g.store.read_error = "no bus";
  EXPECT_EQ(get_auth_status(*g.auth, g.library).error().text(),
            "Unable to read the macOS Keychain: no bus");
}

}  // namespace
}  // namespace tavrenlok::auth
