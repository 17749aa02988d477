// Links of the program's own URL scheme: the ones it was launched with and
// the ones that arrive later (forwarded by a second launch).
// Thread-safety: any thread; the handler runs on the UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tavrenlok::platform {

class DeepLinks {
 public:
  using Handler = std::function<void(const std::vector<std::string>& urls)>;
  virtual ~DeepLinks() = default;
  virtual Result<std::vector<std::string>> launch_links() = 0;
  virtual void subscribe(Handler handler) = 0;
};

}  // namespace tavrenlok::platform
