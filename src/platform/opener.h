// Opens a web address in the user's browser through the system opener,
// with the address as one argument (never through a shell).
// Thread-safety: any thread.
#pragma once

#include <string_view>

#include "common/result.h"

namespace tavrenlok::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(std::string_view url) = 0;
};

}  // namespace tavrenlok::platform
