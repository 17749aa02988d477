// The system clipboard, plain text only.
// Thread-safety: any thread; implementations marshal to their UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::platform {

struct ClipboardText {
  std::string text;
  // Set when the owner marked the contents as a secret (password managers).
  bool secret = false;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Nothing when the clipboard holds no text.
  virtual Result<std::optional<ClipboardText>> read_text() = 0;
  virtual Status write_text(std::string_view text) = 0;
};

}  // namespace tavrenlok::platform
