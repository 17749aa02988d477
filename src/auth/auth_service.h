// The session service, AuthService: the one place that knows who is signed
// in. It holds the HTTP client of all the program's requests, the session
// token (in memory, and in one secret-store item so that it survives
// restarts), the temporary token of a sign-in waiting for its second factor
// (never shown to the interface), the last Google sign-in result not yet
// taken, and the current user as last fetched.
//
// Thread-safety: every operation may be called from any thread. Each of the
// four slots has its own read-write lock; no operation holds two of them,
// and none holds one during a secret-store call or a request. A slot whose
// lock was poisoned answers "poisoned lock: another task failed inside" and
// keeps its last value. Saves and clears of the session also take one
// mutex of their own across their store call and slot update, so that a
// sign-out for a rejected token and a sign-in never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app_state/state_registry.h"
#include "auth/cloud_endpoints.h"
#include "common/http.h"
#include "common/json.h"
#include "common/locks.h"
#include "common/result.h"
#include "platform/platform.h"
#include "platform/secret_store.h"

namespace tavrenlok::auth {

// The secret-store item of the session: a fixed service name of the
// program's own and this account. Its data are the token's UTF-8 bytes.
inline constexpr std::string_view kSessionService = TAVRENLOK_IDENTIFIER;
inline constexpr std::string_view kSessionAccount = "cloud-session";

// Fixed error texts of the account subsystem.
inline constexpr std::string_view kAuthRequired = "AUTH_REQUIRED";
inline constexpr std::string_view kTwoFactorAuthError = "AUTH_ERROR:401";
// The prefixes of secret-store failures (kept as the interface knows them).
inline constexpr std::string_view kReadStoreFailed = "Unable to read the macOS Keychain: ";
inline constexpr std::string_view kSaveStoreFailed =
    "Unable to save the session in the macOS Keychain: ";
inline constexpr std::string_view kDeleteStoreFailed = "Unable to delete the macOS Keychain session: ";

// How long a started Google sign-in waits for its callback link.
inline constexpr std::chrono::minutes kGoogleSignInLifetime{10};

// The outcome of one Google sign-in callback, kept until the interface
// takes it.
struct GoogleAuthCallback {
  std::string status;  // "success", "pending_2fa", "signup_required" or "error"
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> message;
  bool operator==(const GoogleAuthCallback&) const = default;
};

class AuthService : public std::enable_shared_from_this<AuthService> {
 public:
  AuthService(std::shared_ptr<http::Client> client, platform::SecretStore& store,
              CloudEndpoints endpoints);
  // Waits for the start-up restore thread, if one runs: it never outlives
  // the secret store it reads.
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  // The client of every request the program makes (30-second time-out).
  http::Client& http_client() const { return *client_; }
  const std::shared_ptr<http::Client>& shared_http_client() const { return client_; }
  const CloudEndpoints& endpoints() const { return endpoints_; }
  // The API base followed directly by `path` (which begins with "/").
  std::string api_url(std::string_view path) const { return endpoints_.api_base + std::string(path); }

  // Whether a session token is in memory on return. Reads the secret store
  // only while no token is held and the store has not been read (or found
  // empty) in this process. A token saved or cleared while the store was
  // being read is never overwritten by what the read found.
  Result<bool> restore_session();
  // A copy of the token in memory; never reads the store.
  Result<std::optional<std::string>> current_session_token() const;
  // Stores the token in the secret store, then in memory.
  Status save_session(std::string_view token);
  // Deletes the stored item and empties the token, the pending two-factor
  // token and the pending Google callback, in that order; the user stays.
  Status clear_session();
  // The answer to a 401 for a request sent with `rejected_token`: clears the
  // session only while that token is still the one held. A sign-in that
  // finished while the request was in flight is not undone by a rejection
  // of the token it replaced.
  // The check and the clearing are one step: a save cannot land between
  // them and be wiped (in memory or in the store).
  Status clear_rejected_session(std::string_view rejected_token);
  // Whether the store no longer needs reading in this process.
  bool keychain_restored() const { return keychain_restored_.load(); }

  Result<std::optional<json::Json>> cached_user() const;
  Status set_cached_user(std::optional<json::Json> user);

  Result<std::optional<std::string>> pending_two_factor_token() const;
  Status set_pending_two_factor_token(std::optional<std::string> token);

  Status store_google_auth_callback(GoogleAuthCallback callback);
  // Takes the pending callback out, leaving none.
  Result<std::optional<GoogleAuthCallback>> take_google_auth_callback();

  // The one Google sign-in this program started and has not yet seen come
  // back. begin answers a fresh random state for the callback link,
  // replacing any earlier sign-in; finish answers whether `state` names the
  // pending sign-in within kGoogleSignInLifetime of its start, and consumes
  // it when it does; an expired one is dropped. cancel drops the sign-in of
  // `state` (its browser never opened).
  Result<std::string> begin_google_sign_in(std::chrono::steady_clock::time_point now);
  Result<bool> finish_google_sign_in(std::string_view state,
                                     std::chrono::steady_clock::time_point now);
  void cancel_google_sign_in(std::string_view state);

  // Empties the undo and redo history; the mutation engine installs the
  // routine with set_history_clearer (until then this does nothing).
  void set_history_clearer(std::function<void()> clearer);
  void clear_mutation_history() const;

  // True from the saving of a session for a sign-in until the library's
  // owner has been compared with the signed-in user (see
  // ensure_library_owner): sync waits for it.
  bool owner_check_pending() const { return owner_check_pending_.load(); }
  void set_owner_check_pending(bool pending) { owner_check_pending_.store(pending); }

  // Starts the thread "keychain-session-restore" running
  // restore_session_on_startup on this service (once; the service must be
  // owned by a shared_ptr). Fails with the system's text when the thread
  // cannot be started.
  Status start_restore_thread();

 private:
  friend struct AuthServiceTestAccess;

  // clear_session with session_change_mu_ held.
  Status clear_session_locked();

  std::shared_ptr<http::Client> client_;
  platform::SecretStore& store_;
  const CloudEndpoints endpoints_;

  PoisonableSharedMutex<std::optional<std::string>> session_token_;
  PoisonableSharedMutex<std::optional<std::string>> pending_two_factor_token_;
  PoisonableSharedMutex<std::optional<GoogleAuthCallback>> pending_google_callback_;
  PoisonableSharedMutex<std::optional<json::Json>> user_cache_;
  struct GoogleSignIn {
    std::string state;
    std::chrono::steady_clock::time_point started;
  };
  PoisonableMutex<std::optional<GoogleSignIn>> google_sign_in_;
  std::atomic<bool> keychain_restored_{false};
  // Raised (under the session slot's write lock) by every save and clear,
  // so that a restore that read the store meanwhile discards what it read.
  std::atomic<uint64_t> session_generation_{0};
  // Held by save_session, clear_session and clear_rejected_session from
  // their check or store call to their slot update.
  std::mutex session_change_mu_;
  std::atomic<bool> owner_check_pending_{false};

  mutable std::mutex hooks_mu_;
  std::function<void()> history_clearer_;
  std::thread restore_thread_;
};

// Builds the service around a new HTTP client with the 30-second time-out
// (plain http allowed only when the API base is plain http); fails with the
// client's text when the client cannot be built.
Result<std::shared_ptr<AuthService>> create_auth_service(platform::SecretStore& store,
                                                         CloudEndpoints endpoints);

// create_auth_service for the running program: the endpoints of the
// environment (TAVRENLOK_API_BASE) and the platform's secret store. A
// platform without a secret store gets one that refuses every call, so that
// signing in fails with a clear text instead of keeping the session anywhere
// else. Fails with the endpoints' or the client's text.
Result<std::shared_ptr<AuthService>> create_auth_service(const platform::Platform& platform);

// Loads the stored session and writes "keychain session restore failed: "
// and the error to standard error when that fails.
void restore_session_on_startup(AuthService& auth);

// Starts the thread "keychain-session-restore" on the registered service
// (AuthService::start_restore_thread).
Status start_session_restore_thread(const StateRegistry& registry);

}  // namespace tavrenlok::auth
