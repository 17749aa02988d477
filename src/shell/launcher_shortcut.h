// The launcher shortcut and the accelerator syntax it is written in:
// modifiers and one key joined with "+", for example "CmdOrControl+Period".
// "CmdOrControl" (or "CmdOrCtrl") is the Control key on Linux. The run step
// and the setup step parse the same text and must get the same shortcut.
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::shell {

inline constexpr std::string_view kLauncherShortcutText = "CmdOrControl+Period";

enum ShortcutModifier : std::uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

struct Shortcut {
  std::uint32_t modifiers = 0;
  // The key's X keysym name ("period", "q", "F5", "Escape").
  std::string key;
  // Derived from the modifiers and the key: equal shortcuts share it.
  std::uint32_t id = 0;

  bool operator==(const Shortcut&) const = default;
};

// Parses an accelerator. Modifier and key names are case-insensitive; the
// key comes last and only once.
Result<Shortcut> parse_shortcut(std::string_view text);

// The accelerator in GTK's syntax, e.g. "<Control>period".
std::string gtk_accelerator(const Shortcut& shortcut);

}  // namespace tavrenlok::shell
