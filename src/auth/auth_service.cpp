// The session service: see auth_service.h.
#include "auth/auth_service.h"

#include <pthread.h>

#include <stdexcept>
#include <system_error>
#include <thread>

#include "auth/utf8_fault.h"
#include "common/ids.h"
#include "common/log.h"

namespace tavrenlok::auth {

AuthService::AuthService(std::shared_ptr<http::Client> client, platform::SecretStore& store,
                         CloudEndpoints endpoints)
    : client_(std::move(client)), store_(store), endpoints_(std::move(endpoints)) {}

// When the restore thread's own lock() held the last shared_ptr, this destructor runs on that
// thread, and joining itself would throw std::system_error. So it detaches there and joins from
// any other thread.
AuthService::~AuthService() {
  if (!restore_thread_.joinable()) return;
  // The thread itself may hold the last reference for a moment.
  if (restore_thread_.get_id() == std::this_thread::get_id())
    restore_thread_.detach();
  else
    restore_thread_.join();
}

// A second call finds the first thread still joinable and succeeds without starting another. That
// holds even after the first thread has finished, so each service starts at most one.
Status AuthService::start_restore_thread() {
  if (restore_thread_.joinable()) return {};
  // Without shared_ptr ownership this weak_ptr is empty, and the thread then does nothing.
  std::weak_ptr<AuthService> self = weak_from_this();
  try {
    restore_thread_ = std::thread([self] {
      // Thread names are cut to 15 bytes by the kernel.
      pthread_setname_np(pthread_self(), "keychain-sessio");
      // The locked shared_ptr keeps the service alive for the whole restore. A service already
      // destroyed is skipped.
      if (auto auth = self.lock()) restore_session_on_startup(*auth);
    });
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  return {};
}

Result<bool> AuthService::restore_session() {
  TAV_TRY_ASSIGN(std::optional<std::string> held, current_session_token());
  if (held) {
    keychain_restored_.store(true);
    return true;
  }
  // Once the store has answered in this process, or a save or clear happened, no token in memory
  // means no session, and the store is not read again.
  if (keychain_restored_.load()) return false;

  // Snapshot taken before the unlocked read. Example: it reads 0, a save_session during the read
  // raises it to 1, and the stored value is then dropped.
  const uint64_t generation = session_generation_.load();
  // No lock is held while the store is read.
  auto stored = store_.read(kSessionService, kSessionAccount);
  // A failed read leaves keychain_restored_ false, so the next call retries.
  if (!stored) return fail(std::string(kReadStoreFailed) + stored.error().text());
  if (!*stored) {
    keychain_restored_.store(true);
    return false;
  }
  // Invalid UTF-8 also fails without marking the store as read, so a later call reads it again.
  if (auto fault = utf8_fault(**stored)) return fail(*fault);

  bool now_held = false;
  {
    TAV_TRY_ASSIGN(auto slot, session_token_.write());
    // A save or clear that finished during the read holds the newer truth.
    if (session_generation_.load() == generation && !slot->has_value()) *slot = std::move(**stored);
    // This is true also when a concurrent save put its own token in the slot, even though the
    // stored value was discarded.
    now_held = slot->has_value();
  }
  keychain_restored_.store(true);
  return now_held;
}

Result<std::optional<std::string>> AuthService::current_session_token() const {
  TAV_TRY_ASSIGN(auto slot, session_token_.read());
  return *slot;
}

Status AuthService::save_session(std::string_view token) {
  std::lock_guard change(session_change_mu_);
  // The store is written first, so a failed save leaves the token in memory unchanged.
  if (auto saved = store_.save(kSessionService, kSessionAccount, token); !saved)
    return fail(std::string(kSaveStoreFailed) + saved.error().text());
  {
    TAV_TRY_ASSIGN(auto slot, session_token_.write());
    // A new session may belong to another user than the library does.
    if (*slot != token) owner_check_pending_.store(true);
    *slot = std::string(token);
    session_generation_.fetch_add(1);
  }
  keychain_restored_.store(true);
  return {};
}

Status AuthService::clear_session() {
  std::lock_guard change(session_change_mu_);
  return clear_session_locked();
}

Status AuthService::clear_session_locked() {
  // A store failure does not stop the clearing. It is kept and returned after every slot is
  // emptied.
  std::optional<Error> store_error;
  if (auto removed = store_.remove(kSessionService, kSessionAccount); !removed)
    store_error = Error(std::string(kDeleteStoreFailed) + removed.error().text());
  {
    // A poisoned slot makes TAV_TRY_ASSIGN return here, so the later slots keep their values.
    TAV_TRY_ASSIGN(auto slot, session_token_.write());
    slot->reset();
    session_generation_.fetch_add(1);
  }
  {
    TAV_TRY_ASSIGN(auto slot, pending_two_factor_token_.write());
    slot->reset();
  }
  {
    TAV_TRY_ASSIGN(auto slot, pending_google_callback_.write());
    slot->reset();
  }
  // Marked even after a failed delete, so the item left in the store is never read back in this
  // process.
  keychain_restored_.store(true);
  if (store_error) return fail(*store_error);
  return {};
}

Status AuthService::clear_rejected_session(std::string_view rejected_token) {
  std::lock_guard change(session_change_mu_);
  {
    TAV_TRY_ASSIGN(auto slot, session_token_.read());
    // Runs under session_change_mu_, so no save can replace the token between this comparison and
    // the clearing.
    if (*slot != rejected_token) return {};
  }
  return clear_session_locked();
}

Result<std::optional<json::Json>> AuthService::cached_user() const {
  TAV_TRY_ASSIGN(auto slot, user_cache_.read());
  return *slot;
}

Status AuthService::set_cached_user(std::optional<json::Json> user) {
  TAV_TRY_ASSIGN(auto slot, user_cache_.write());
  *slot = std::move(user);
  return {};
}

Result<std::optional<std::string>> AuthService::pending_two_factor_token() const {
  TAV_TRY_ASSIGN(auto slot, pending_two_factor_token_.read());
  return *slot;
}

Status AuthService::set_pending_two_factor_token(std::optional<std::string> token) {
  TAV_TRY_ASSIGN(auto slot, pending_two_factor_token_.write());
  *slot = std::move(token);
  return {};
}

Status AuthService::store_google_auth_callback(GoogleAuthCallback callback) {
  TAV_TRY_ASSIGN(auto slot, pending_google_callback_.write());
  *slot = std::move(callback);
  return {};
}

Result<std::optional<GoogleAuthCallback>> AuthService::take_google_auth_callback() {
  TAV_TRY_ASSIGN(auto slot, pending_google_callback_.write());
  // Leaves nullopt behind, so each callback is taken once.
  return std::exchange(*slot, std::nullopt);
}

Result<std::string> AuthService::begin_google_sign_in(std::chrono::steady_clock::time_point now) {
  std::string state;
  // A failure to generate the id becomes an error result instead of an exception.
  try {
    state = ids::uuid_v4();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  TAV_TRY_ASSIGN(auto slot, google_sign_in_.lock());
  *slot = GoogleSignIn{state, now};
  return state;
}

Result<bool> AuthService::finish_google_sign_in(std::string_view state,
                                                std::chrono::steady_clock::time_point now) {
  TAV_TRY_ASSIGN(auto slot, google_sign_in_.lock());
  if (!*slot) return false;
  // Expired when more than kGoogleSignInLifetime has passed, or when `now` precedes the start.
  // Example: started at t, finished at t+11 min, so it is dropped and the call answers false.
  if (now - (*slot)->started > kGoogleSignInLifetime || now < (*slot)->started) {
    slot->reset();
    return false;
  }
  // A wrong state leaves the pending sign-in in place for the right callback.
  if ((*slot)->state != state) return false;
  slot->reset();
  return true;
}

void AuthService::cancel_google_sign_in(std::string_view state) {
  auto slot = google_sign_in_.lock();
  // The first test checks that the lock was obtained, and a failed lock is ignored. The second
  // checks that a sign-in is pending.
  if (slot && **slot && (**slot)->state == state) (*slot)->reset();
}

void AuthService::set_history_clearer(std::function<void()> clearer) {
  std::lock_guard lk(hooks_mu_);
  history_clearer_ = std::move(clearer);
}

void AuthService::clear_mutation_history() const {
  std::function<void()> clearer;
  {
    std::lock_guard lk(hooks_mu_);
    // The hook is copied under the mutex and run after releasing it, so hooks_mu_ is not held
    // while the clearer runs.
    clearer = history_clearer_;
  }
  if (clearer) clearer();
}

Result<std::shared_ptr<AuthService>> create_auth_service(platform::SecretStore& store,
                                                         CloudEndpoints endpoints) {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(30);
  // Plain http is allowed only when the endpoints say the API base is plain http.
  options.allow_http = endpoints.plain_http;
  TAV_TRY_ASSIGN(auto client, http::Client::create(options));
  return std::make_shared<AuthService>(std::move(client), store, std::move(endpoints));
}

namespace {

// Stands in for a platform without a secret store.
class NoSecretStore : public platform::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return fail(std::string(kText));
  }
  Status save(std::string_view, std::string_view, std::string_view) override {
    return fail(std::string(kText));
  }
  Status remove(std::string_view, std::string_view) override { return fail(std::string(kText)); }

 private:
  static constexpr std::string_view kText = "no secret store is available on this system";
};

}  // namespace

Result<std::shared_ptr<AuthService>> create_auth_service(const platform::Platform& platform) {
  // Static, so the reference the service keeps stays valid for the program's lifetime.
  static NoSecretStore no_store;
  platform::SecretStore& store = platform.secrets ? *platform.secrets : no_store;
  TAV_TRY_ASSIGN(CloudEndpoints endpoints, cloud_endpoints_from_environment());
  return create_auth_service(store, std::move(endpoints));
}

void restore_session_on_startup(AuthService& auth) {
  // A failure is only logged, and the store is read again on the next restore_session.
  if (auto restored = auth.restore_session(); !restored)
    log::line("keychain session restore failed: ", restored.error().text());
}

Status start_session_restore_thread(const StateRegistry& registry) {
  return registry.get<AuthService>()->start_restore_thread();
}

}  // namespace tavrenlok::auth
