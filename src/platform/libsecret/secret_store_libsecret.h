// The secret store of the real program: items of the desktop's Secret
// Service (GNOME Keyring, KWallet, ...) through libsecret, one item per
// (service, account) pair, its secret the exact bytes given. Without a
// reachable and unlocked Secret Service every call fails with a text that
// says so; nothing is ever kept anywhere else.
// Thread-safety: any thread (each call runs libsecret's synchronous API,
// which may block on D-Bus; never call it on the GTK main thread).
#pragma once

#include "platform/secret_store.h"

namespace tavrenlok::platform {

class LibsecretSecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override;
  Status save(std::string_view service, std::string_view account,
              std::string_view secret) override;
  Status remove(std::string_view service, std::string_view account) override;
};

}  // namespace tavrenlok::platform
