// Test fixtures of the account tests: a secret store with faults and a gate
// on demand, an in-memory library, and a harness that wires a session
// service to a fake cloud server and runs coroutines to completion.
// Thread-safety: the store and library are safe from any thread; a Harness
// belongs to one test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth/account_library.h"
#include "auth/auth_service.h"
#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/secret_store.h"

namespace tavrenlok::auth::testing {

class ScriptedSecretStore : public platform::SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    std::unique_lock lk(mu_);
    ++reads;
    if (gate_closed_) {
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lk, [this] { return !gate_closed_; });
      --waiting_;
    }
    // The value is taken after the gate: what the read finds is what was
    // there when the gate closed (a snapshot taken at close time).
    if (read_error) return fail(*read_error);
    std::optional<std::string> v = gated_snapshot_ ? *gated_snapshot_ : find(service, account);
    gated_snapshot_.reset();
    return v;
  }
  Status save(std::string_view service, std::string_view account,
              std::string_view secret) override {
    std::lock_guard lk(mu_);
    ++saves;
    if (save_error) return fail(*save_error);
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
  }
  Status remove(std::string_view service, std::string_view account) override {
    std::unique_lock lk(mu_);
    ++removes;
    if (remove_gate_closed_) {
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lk, [this] { return !remove_gate_closed_; });
      --waiting_;
    }
    if (remove_error) return fail(*remove_error);
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

  std::optional<std::string> session() {
    std::lock_guard lk(mu_);
    return find(kSessionService, kSessionAccount);
  }
  void put_session(std::string value) {
    std::lock_guard lk(mu_);
    items_[{std::string(kSessionService), std::string(kSessionAccount)}] = std::move(value);
  }

  // Holds the next read until open_gate(); the read answers what the store
  // held when the gate closed.
  void close_gate() {
    std::lock_guard lk(mu_);
    gate_closed_ = true;
    gated_snapshot_ = std::make_optional(find(kSessionService, kSessionAccount));
  }
  void wait_for_reader() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return waiting_ > 0; });
  }
  void open_gate() {
    std::lock_guard lk(mu_);
    gate_closed_ = false;
    cv_.notify_all();
  }
  // Holds removes until open_remove_gate(); wait_for_reader() waits for one.
  void close_remove_gate() {
    std::lock_guard lk(mu_);
    remove_gate_closed_ = true;
  }
  void open_remove_gate() {
    std::lock_guard lk(mu_);
    remove_gate_closed_ = false;
    cv_.notify_all();
  }

  int reads = 0, saves = 0, removes = 0;
  std::optional<std::string> read_error, save_error, remove_error;

 private:
  std::optional<std::string> find(std::string_view service, std::string_view account) {
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool gate_closed_ = false;
  bool remove_gate_closed_ = false;
  int waiting_ = 0;
  std::optional<std::optional<std::string>> gated_snapshot_;
};

// The library as the account commands see it, in memory.
class FakeLibrary : public AccountLibrary {
 public:
  Result<std::optional<json::Json>> load_cached_user() override {
    std::lock_guard lk(mu_);
    if (load_error) return fail(*load_error);
    if (!cached_user_text) return std::optional<json::Json>();
    auto parsed = json::parse(*cached_user_text);
    if (!parsed) return fail(parsed.error());
    return std::optional<json::Json>(*parsed);
  }
  Status store_cached_user(std::string_view user_json) override {
    std::lock_guard lk(mu_);
    if (store_error) return fail(*store_error);
    cached_user_text = std::string(user_json);
    return {};
  }
  boost::asio::awaitable<Status> clear_library() override {
    std::lock_guard lk(mu_);
    ++clears;
    if (clear_error) co_return fail(*clear_error);
    cached_user_text.reset();
    records = 0;
    co_return ok();
  }

  std::mutex mu_;
  std::optional<std::string> cached_user_text;
  int records = 0;  // stands for the library's rows
  int clears = 0;
  std::optional<std::string> load_error, store_error, clear_error;
};

struct Harness {
  fake_cloud::Server server;
  ScriptedSecretStore store;
  FakeLibrary library;
  std::shared_ptr<AuthService> auth;
  int history_clears = 0;
  Runtime runtime{2};

  Harness() { auth = make_service(); }
  ~Harness() { runtime.shutdown(); }

  // A fresh service over the same store, as after a restart.
  std::shared_ptr<AuthService> make_service() {
    auto endpoints = resolve_cloud_endpoints(server.api_base());
    EXPECT_TRUE(endpoints);
    auto service = create_auth_service(store, *endpoints);
    EXPECT_TRUE(service);
    (*service)->set_history_clearer([this] { ++history_clears; });
    return *service;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime.block_on(std::move(task));
  }

  fake_cloud::Model::User user(std::string email, std::optional<std::string> totp = std::nullopt,
                               std::vector<std::string> backup = {}) {
    fake_cloud::Model::User u{"id-" + email, email, "Name of " + email, std::move(totp),
                              std::move(backup)};
    std::lock_guard lk(server.model().mutex);
    server.model().users[email] = u;
    return u;
  }
};

}  // namespace tavrenlok::auth::testing
