// The libsecret store against a real Secret Service (in CI: gnome-keyring
// on a private session bus, unlocked). Skipped when none is reachable. Each
// test uses its own service name, so it never touches a real item.
#include "platform/libsecret/secret_store_libsecret.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "auth/auth_service.h"

namespace tavrenlok::platform {
namespace {

std::string unique_service() {
  std::random_device rd;
  return "tavrenlok-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

// Skips the test unless a Secret Service answers and can store an item.
#define REQUIRE_SECRET_SERVICE(store, service)                                      \
  do {                                                                              \
    auto probe = (store).save((service), "probe", "x");                             \
    if (!probe) GTEST_SKIP() << "no usable Secret Service: " << probe.error().text(); \
    ASSERT_TRUE((store).remove((service), "probe"));                                \
  } while (0)

TEST(LibsecretSecretStore, StoresReplacesAndRemovesExactBytes) {
  LibsecretSecretStore store;
  const std::string service = unique_service();
  REQUIRE_SECRET_SERVICE(store, service);

  EXPECT_EQ(store.read(service, "cloud-session").value(), std::nullopt);
  const std::string bytes("tok\0\xff\n", 6);
  ASSERT_TRUE(store.save(service, "cloud-session", bytes));
  EXPECT_EQ(store.read(service, "cloud-session").value(), bytes);
  ASSERT_TRUE(store.save(service, "cloud-session", "second"));
  EXPECT_EQ(store.read(service, "cloud-session").value(), "second");
  // Another account of the same service is another item.
  EXPECT_EQ(store.read(service, "other").value(), std::nullopt);
  ASSERT_TRUE(store.save(service, "cloud-session", ""));
  EXPECT_EQ(store.read(service, "cloud-session").value(), "");
  ASSERT_TRUE(store.remove(service, "cloud-session"));
  EXPECT_EQ(store.read(service, "cloud-session").value(), std::nullopt);
  EXPECT_TRUE(store.remove(service, "cloud-session"));
}

// The session service's item on the real store: saved at sign-in, restored
// by the next process, deleted at sign-out. The service name is rewritten to
// a private one so a real session on this machine is left alone.
class PrivateServiceStore : public SecretStore {
 public:
  PrivateServiceStore(SecretStore& inner, std::string service)
      : inner_(inner), service_(std::move(service)) {}
  Result<std::optional<std::string>> read(std::string_view, std::string_view account) override {
    return inner_.read(service_, account);
  }
  Status save(std::string_view, std::string_view account, std::string_view secret) override {
    return inner_.save(service_, account, secret);
  }
  Status remove(std::string_view, std::string_view account) override {
    return inner_.remove(service_, account);
  }

 private:
  SecretStore& inner_;
  std::string service_;
};

TEST(LibsecretSecretStore, SessionServiceStoresRestoresAndClearsItsItem) {
  LibsecretSecretStore real;
  const std::string service = unique_service();
  REQUIRE_SECRET_SERVICE(real, service);
  PrivateServiceStore store(real, service);
  auto endpoints = *auth::resolve_cloud_endpoints(std::nullopt);

  auto first = *auth::create_auth_service(store, endpoints);
  ASSERT_TRUE(first->save_session("session-\xc3\xa9"));
  EXPECT_EQ(real.read(service, "cloud-session").value(), "session-\xc3\xa9");

  auto second = *auth::create_auth_service(store, endpoints);
  EXPECT_EQ(second->restore_session(), Result<bool>(true));
  EXPECT_EQ(second->current_session_token().value(), "session-\xc3\xa9");
  ASSERT_TRUE(second->clear_session());
  EXPECT_EQ(real.read(service, "cloud-session").value(), std::nullopt);

  auto third = *auth::create_auth_service(store, endpoints);
  EXPECT_EQ(third->restore_session(), Result<bool>(false));
}

}  // namespace
}  // namespace tavrenlok::platform
