// Secret Service items through libsecret: see secret_store_libsecret.h.
#include "platform/libsecret/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace tavrenlok::platform {

namespace {

// Items are found by their two attributes alone, whatever schema name an
// older build wrote.
const SecretSchema* schema() {
  static const SecretSchema s = {
      TAVRENLOK_IDENTIFIER ".Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The library's message for the failure, or "error code N" when it has none.
// A bus or service that cannot be reached is named as such, so that the
// user learns what is missing.
std::string describe(const GError* e) {
  std::string message = e->message ? e->message : "";
  if (message.empty()) message = "error code " + std::to_string(e->code);
  if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR)
    return "no Secret Service is available (a keyring such as GNOME Keyring must be running "
           "and unlocked): " +
           message;
  return message;
}

}  // namespace

Result<std::optional<std::string>> LibsecretSecretStore::read(std::string_view service,
                                                              std::string_view account) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service",
                                                          s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

Status LibsecretSecretStore::save(std::string_view service, std::string_view account,
                                  std::string_view secret) {
  const std::string s(service), a(account);
  const std::string label = s + " (" + a + ")";
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "application/octet-stream");
  GError* raw = nullptr;
  // An item with the same attributes is replaced, not duplicated.
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &raw,
                                                      "service", s.c_str(), "account", a.c_str(),
                                                      nullptr);
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
  if (!stored) return fail(std::string("the Secret Service did not store the item"));
  return {};
}

Status LibsecretSecretStore::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return fail(describe(error.get()));
  return {};
}

}  // namespace tavrenlok::platform
