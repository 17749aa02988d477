// Accelerator parsing: see launcher_shortcut.h.
#include "shell/launcher_shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tavrenlok::shell {

namespace {

// Casting each char to unsigned char keeps bytes above 127 from reaching std::tolower as negative
// values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns 0 for a name that is no modifier; parse_shortcut treats 0 as "try it as a key", which
// works because every entry has a nonzero bit. Names are matched after lowering, so the table is
// lower case.
std::uint32_t modifier_of(const std::string& name) {
  static const std::array<std::pair<std::string_view, std::uint32_t>, 13> kModifiers{{
      {"shift", kShift},
      {"control", kControl},
      {"ctrl", kControl},
      {"cmdorcontrol", kControl},
      {"cmdorctrl", kControl},
      {"commandorcontrol", kControl},
      {"commandorctrl", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"meta", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
  }};
  for (const auto& [n, m] : kModifiers)
    if (n == name) return m;
  return 0;
}

// Named keys: accelerator name (lower case) to keysym name.
std::string key_of(const std::string& name) {
  // The table is searched first, so "." and "-" become "period" and "minus" before the
  // single-character rule. An empty result means an unknown key.
  static const std::array<std::pair<std::string_view, std::string_view>, 28> kKeys{{
      {"period", "period"},   {".", "period"},       {"comma", "comma"},
      {",", "comma"},         {"space", "space"},    {"escape", "Escape"},
      {"esc", "Escape"},      {"enter", "Return"},   {"return", "Return"},
      {"tab", "Tab"},         {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},   {"home", "Home"},      {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"}, {"up", "Up"},
      {"down", "Down"},       {"left", "Left"},      {"right", "Right"},
      {"minus", "minus"},     {"-", "minus"},        {"equal", "equal"},
      {"=", "equal"},         {"slash", "slash"},    {"/", "slash"},
      {"semicolon", "semicolon"},
  }};
  for (const auto& [n, k] : kKeys)
    if (n == name) return std::string(k);
  // The name is already lowered, so "Q" yields keysym "q".
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  // "KeyQ" and "Digit5" as browsers name them.
  if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3])))
    return name.substr(3);
  // For example "digit5" (lowered "Digit5") keeps only "5".
  if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5])))
    return name.substr(5);
  // Function keys F1 to F24: "f12" gives n = 1*10 + 2 = 12 and "F12". "f0" and "f25" fall outside
  // the range, and "f05" is refused by the leading-zero check. A lone "f" was already returned by
  // the single-character rule.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
  }
  return {};
}

// 32-bit FNV-1a. The multiply wraps modulo 2^32 because the type is unsigned.
std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

// Splits on '+', lowers each token and ORs modifier bits into out, so a repeated modifier is
// harmless. The single key must be the last token. For example, "Ctrl+Q+W" takes q as the key and
// then fails on W.
Result<Shortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail("empty shortcut");
  Shortcut out;
  std::string_view rest = text;
  bool have_key = false;
  while (true) {
    size_t plus = rest.find('+');
    std::string_view token = rest.substr(0, plus);
    if (token.empty()) return fail("empty token in shortcut \"" + std::string(text) + "\"");
    std::string name = lower(token);
    // Checked before the token is classified, so a modifier after the key also fails, as in
    // "Q+Ctrl".
    if (have_key) return fail("the key must come last in shortcut \"" + std::string(text) + "\"");
    if (std::uint32_t m = modifier_of(name)) {
      out.modifiers |= m;
    } else {
      std::string key = key_of(name);
      if (key.empty())
        return fail("unknown key \"" + std::string(token) + "\" in shortcut \"" +
                    std::string(text) + "\"");
      out.key = std::move(key);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
    // A trailing '+' such as "Ctrl+" leaves nothing after it and is refused here rather than
    // ending the loop.
    if (rest.empty()) return fail("empty token in shortcut \"" + std::string(text) + "\"");
  }
  if (!have_key) return fail("no key in shortcut \"" + std::string(text) + "\"");
  // The id hashes the GTK text, not the input, so "CmdOrControl+Period" and "ctrl+." both hash
  // "<Control>period" and share an id.
  out.id = fnv1a(gtk_accelerator(out));
  return out;
}

// Modifiers are emitted in a fixed order (Shift, Control, Alt, Super) whatever order the input
// used, so "Alt+Ctrl+Q" and "Ctrl+Alt+Q" give the same text and id.
std::string gtk_accelerator(const Shortcut& s) {
  std::string out;
  if (s.modifiers & kShift) out += "<Shift>";
  if (s.modifiers & kControl) out += "<Control>";
  if (s.modifiers & kAlt) out += "<Alt>";
  if (s.modifiers & kSuper) out += "<Super>";
  return out + s.key;
}

}  // namespace tavrenlok::shell
