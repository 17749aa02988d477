// The session service: when the secret store is read, what a failure of the
// store leaves behind, the clearing of the slots, and the restore that races
// with a sign-in or a sign-out.
#include "auth/auth_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auth/auth_test_support.h"

namespace tavrenlok::auth {

// Poisons a slot lock the way a failed task would.
struct AuthServiceTestAccess {
  static void poison_session(AuthService& a) {
    try {
      auto guard = a.session_token_.write();
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

using testing::ScriptedSecretStore;

std::shared_ptr<AuthService> service(platform::SecretStore& store) {
  auto s = create_auth_service(store, *resolve_cloud_endpoints(std::nullopt));
  EXPECT_TRUE(s);
  return *s;
}

TEST(AuthService, ReadsTheStoreAtMostOnceAfterItsAnswer) {
  ScriptedSecretStore store;
  auto auth = service(store);
  EXPECT_EQ(auth->restore_session(), Result<bool>(false));
  EXPECT_TRUE(auth->keychain_restored());
  // An item added by someone else later is not looked for again.
  store.put_session("late");
  EXPECT_EQ(auth->restore_session(), Result<bool>(false));
  EXPECT_EQ(store.reads, 1);

  // A fresh process finds the item and then answers from memory.
  auto next = service(store);
  EXPECT_EQ(next->restore_session(), Result<bool>(true));
  EXPECT_EQ(next->restore_session(), Result<bool>(true));
  EXPECT_EQ(store.reads, 2);
  EXPECT_EQ(next->current_session_token().value(), std::optional<std::string>("late"));

  // A token in memory is answered without a read.
  ScriptedSecretStore other;
  auto third = service(other);
  ASSERT_TRUE(third->save_session("tok"));
  EXPECT_EQ(third->restore_session(), Result<bool>(true));
  EXPECT_EQ(other.reads, 0);
}

TEST(AuthService, AFailedReadIsRetriedAndNamesItsCause) {
  ScriptedSecretStore store;
  store.put_session("tok");
  store.read_error = "The name org.freedesktop.secrets was not provided";
  auto auth = service(store);
  auto r = auth->restore_session();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Unable to read the macOS Keychain: The name org.freedesktop.secrets was not provided");
  EXPECT_FALSE(auth->keychain_restored());
  store.read_error.reset();
  EXPECT_EQ(auth->restore_session(), Result<bool>(true));
  EXPECT_EQ(store.reads, 2);
}

TEST(AuthService, StoredBytesMustBeUtf8AndMayBeEmpty) {
  ScriptedSecretStore store;
  store.put_session(std::string("ab\xff", 3));
  auto auth = service(store);
  auto r = auth->restore_session();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_FALSE(auth->keychain_restored());

  store.put_session("");
  EXPECT_EQ(auth->restore_session(), Result<bool>(true));
  EXPECT_EQ(auth->current_session_token().value(), std::optional<std::string>(""));
}

TEST(AuthService, AFailedSaveKeepsTheSessionHeldBefore) {
  ScriptedSecretStore store;
  auto auth = service(store);
  ASSERT_TRUE(auth->save_session("first"));
  EXPECT_EQ(store.session(), std::optional<std::string>("first"));
  store.save_error = "locked";
  auto r = auth->save_session("second");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Unable to save the session in the macOS Keychain: locked");
  EXPECT_EQ(auth->current_session_token().value(), std::optional<std::string>("first"));
  EXPECT_EQ(store.session(), std::optional<std::string>("first"));
}

TEST(AuthService, ClearEmptiesEverySlotButTheUserEvenWhenTheStoreFails) {
  ScriptedSecretStore store;
  auto auth = service(store);
  ASSERT_TRUE(auth->save_session("tok"));
  ASSERT_TRUE(auth->set_pending_two_factor_token("tmp"));
  ASSERT_TRUE(auth->store_google_auth_callback({"success", {}, {}, {}}));
  ASSERT_TRUE(auth->set_cached_user(json::Json{{"_id", "u1"}}));
  store.remove_error = "denied";

  auto r = auth->clear_session();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Unable to delete the macOS Keychain session: denied");
  EXPECT_FALSE(auth->current_session_token().value());
  EXPECT_FALSE(auth->pending_two_factor_token().value());
  EXPECT_FALSE(auth->take_google_auth_callback().value());
  EXPECT_TRUE(auth->cached_user().value());
  // The item the store failed to delete is not read back in this process.
  EXPECT_EQ(auth->restore_session(), Result<bool>(false));
  EXPECT_EQ(store.reads, 0);

  // Clearing with nothing stored is no error.
  store.remove_error.reset();
  EXPECT_TRUE(auth->clear_session());
}

// A 401 can arrive for a request sent before a new sign-in finished (a sync
// started with the stale token found at start-up): it must not sign the
// user out of the session that replaced it.
TEST(AuthService, ARejectionClearsOnlyTheTokenItWasSentWith) {
  ScriptedSecretStore store;
  auto auth = service(store);
  ASSERT_TRUE(auth->save_session("stale"));
  ASSERT_TRUE(auth->save_session("fresh"));
  ASSERT_TRUE(auth->set_pending_two_factor_token("tmp"));

  ASSERT_TRUE(auth->clear_rejected_session("stale"));
  EXPECT_EQ(auth->current_session_token().value(), std::optional<std::string>("fresh"));
  EXPECT_EQ(store.session(), std::optional<std::string>("fresh"));
  EXPECT_TRUE(auth->pending_two_factor_token().value());

  ASSERT_TRUE(auth->clear_rejected_session("fresh"));
  EXPECT_FALSE(auth->current_session_token().value());
  EXPECT_FALSE(store.session());
  EXPECT_FALSE(auth->pending_two_factor_token().value());
}

// The sign-out for a rejected token deletes the stored item before it
// empties the token; a sign-in that finishes meanwhile must survive both
// steps, in memory and in the store.
TEST(AuthService, ASignInDuringTheSignOutOfARejectedTokenStays) {
  ScriptedSecretStore store;
  auto auth = service(store);
  ASSERT_TRUE(auth->save_session("stale"));
  store.close_remove_gate();
  Status cleared;
  std::thread rejecting([&] { cleared = auth->clear_rejected_session("stale"); });
  store.wait_for_reader();
  Status saved;
  std::atomic<bool> saving_done{false};
  std::thread signing_in([&] {
    saved = auth->save_session("fresh");
    saving_done = true;
  });
  // Give the sign-in the chance to run into the sign-out: it either waits
  // for it or finished first.
  for (int i = 0; i < 200 && !saving_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  store.open_remove_gate();
  rejecting.join();
  signing_in.join();
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(saved);
  EXPECT_EQ(auth->current_session_token().value(), std::optional<std::string>("fresh"));
  EXPECT_EQ(store.session(), std::optional<std::string>("fresh"));
}

// A restore reads the store with no lock held; a sign-out or a sign-in that
// completes during that read must win over what the read found.
TEST(AuthService, RestoreNeverOverwritesASessionChangedDuringItsRead) {
  struct Case {
    const char* what;
    std::function<void(AuthService&)> change;
    std::optional<std::string> token_after;
  } cases[] = {
      {"sign-out", [](AuthService& a) { ASSERT_TRUE(a.clear_session()); }, std::nullopt},
      {"sign-in", [](AuthService& a) { ASSERT_TRUE(a.save_session("new")); }, "new"},
      {"sign-in, then sign-out",
       [](AuthService& a) {
         ASSERT_TRUE(a.save_session("new"));
         ASSERT_TRUE(a.clear_session());
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSecretStore store;
    store.put_session("old");
    auto auth = service(store);
    store.close_gate();
    Result<bool> restored = false;
    std::thread reader([&] { restored = auth->restore_session(); });
    store.wait_for_reader();
    c.change(*auth);
    store.open_gate();
    reader.join();
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, c.token_after.has_value());
    EXPECT_EQ(auth->current_session_token().value(), c.token_after);
    EXPECT_EQ(store.session(), c.token_after);
  }
}

TEST(AuthService, APoisonedSessionSlotStopsTheSlotOperations) {
  ScriptedSecretStore store;
  store.put_session("tok");
  auto auth = service(store);
  ASSERT_TRUE(auth->set_pending_two_factor_token("tmp"));
  AuthServiceTestAccess::poison_session(*auth);
  const std::string poison(kPoisonedLockText);
  EXPECT_EQ(auth->restore_session().error().text(), poison);
  EXPECT_FALSE(auth->keychain_restored());
  EXPECT_EQ(auth->current_session_token().error().text(), poison);
  EXPECT_EQ(auth->clear_session().error().text(), poison);
  // The clearing stopped at the poisoned slot: the later ones keep values.
  EXPECT_EQ(auth->pending_two_factor_token().value(), std::optional<std::string>("tmp"));
  EXPECT_EQ(store.session(), std::nullopt);
}

TEST(AuthService, StartUpThreadLoadsTheStoredSession) {
  ScriptedSecretStore store;
  store.put_session("stored");
  auto auth = service(store);
  ASSERT_TRUE(auth->start_restore_thread());
  while (!auth->keychain_restored()) std::this_thread::yield();
  EXPECT_EQ(auth->current_session_token().value(), std::optional<std::string>("stored"));
  // Going away while the thread may still run is safe: it is waited for.
  auth.reset();
  EXPECT_EQ(store.reads, 1);
}

TEST(AuthService, GoogleCallbackIsTakenOnce) {
  ScriptedSecretStore store;
  auto auth = service(store);
  ASSERT_TRUE(auth->store_google_auth_callback({"error", {}, {}, "first"}));
  ASSERT_TRUE(auth->store_google_auth_callback({"pending_2fa", {}, {}, {}}));
  EXPECT_EQ(auth->take_google_auth_callback().value()->status, "pending_2fa");
  EXPECT_FALSE(auth->take_google_auth_callback().value());
}

TEST(CloudEndpoints, CompiledInOrOverriddenForLoopbackTests) {
  auto compiled = resolve_cloud_endpoints(std::nullopt);
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->api_base, "https://api.tavrenlok.com/api");
  EXPECT_EQ(compiled->websocket_url, "wss://api.tavrenlok.com/api/ws");
  EXPECT_FALSE(compiled->plain_http);

  auto local = resolve_cloud_endpoints("http://127.0.0.1:4567/api/");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->api_base, "http://127.0.0.1:4567/api");
  EXPECT_EQ(local->websocket_url, "ws://127.0.0.1:4567/api/ws");
  EXPECT_TRUE(local->plain_http);

  auto staging = resolve_cloud_endpoints("https://staging.example.org/api");
  ASSERT_TRUE(staging);
  EXPECT_EQ(staging->websocket_url, "wss://staging.example.org/api/ws");

  for (const char* bad : {"http://example.org/api", "ftp://127.0.0.1/api", "127.0.0.1:80/api", ""}) {
    EXPECT_FALSE(resolve_cloud_endpoints(std::string_view(bad))) << bad;
  }
}

}  // namespace
}  // namespace tavrenlok::auth
