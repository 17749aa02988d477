// The system's secret store (a Secret Service item on Linux): one secret
// per (service, account).
// Thread-safety: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  virtual Status save(std::string_view service, std::string_view account,
                      std::string_view secret) = 0;
  // Deleting an item that does not exist succeeds.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace tavrenlok::platform
