// Events of the window shell's event loop that the program decides on: a
// request to end the loop (which the handler may refuse) and a reopen of
// the running application (a second launch without links).
// Thread-safety: created and handled on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <variant>

namespace tavrenlok::platform {

struct ExitRequested {
  // Present when the exit was asked for with a code.
  std::optional<int> code;
  // Refuses the exit; the loop keeps running.
  std::function<void()> prevent_exit;
};

struct Reopen {
  bool has_visible_windows = false;
};

using RunEvent = std::variant<ExitRequested, Reopen>;

}  // namespace tavrenlok::platform
