// A system-wide keyboard shortcut (an X11 key grab on Linux).
// Thread-safety: register and unregister on any thread; the handler runs on
// the UI thread.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::platform {

enum class ShortcutState { Pressed, Released };

class GlobalShortcut {
 public:
  // Receives the accelerator text it was registered with.
  using Handler = std::function<void(std::string_view accelerator, ShortcutState)>;
  virtual ~GlobalShortcut() = default;
  // `accelerator` in the shell's form, e.g. "CmdOrControl+Period". Fails
  // when the text does not parse or another program holds the keys.
  virtual Status register_shortcut(std::string_view accelerator, Handler handler) = 0;
  virtual void unregister_shortcut(std::string_view accelerator) = 0;
};

}  // namespace tavrenlok::platform
