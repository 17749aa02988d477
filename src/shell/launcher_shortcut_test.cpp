/*
 * Checks parse_shortcut and gtk_accelerator on the built-in launcher text, on several spellings
 * with their expected modifier bits and keysym names, and on texts that must be refused with a
 * non-empty error message.
 */
#include "shell/launcher_shortcut.h"

#include <gtest/gtest.h>

namespace tavrenlok::shell {
namespace {

TEST(LauncherShortcutTest, IsControlAndPeriodOnLinuxAndParsesTheSameTwice) {
  auto first = parse_shortcut(kLauncherShortcutText);
  auto second = parse_shortcut(kLauncherShortcutText);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second);
  // 19 is the length of "CmdOrControl+Period": 12 + 1 + 6.
  EXPECT_EQ(kLauncherShortcutText.size(), 19u);
  EXPECT_EQ(first->modifiers, kControl);
  EXPECT_EQ(first->key, "period");
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(gtk_accelerator(*first), "<Control>period");
  // Another spelling of the same shortcut is the same shortcut.
  auto other = parse_shortcut("ctrl+.");
  ASSERT_TRUE(other);
  // The comparison covers id too, which matches because both parses produce the same GTK text.
  EXPECT_EQ(*other, *first);
}

TEST(LauncherShortcutTest, ParsesTheMenuAccelerators) {
  struct Case {
    const char* text;
    std::uint32_t modifiers;
    const char* key;
  } cases[] = {
      {"CmdOrCtrl+Q", kControl, "q"},
      {"CmdOrCtrl+Alt+Q", kControl | kAlt, "q"},
      {"Shift+Super+F12", kShift | kSuper, "F12"},
      {"Escape", 0, "Escape"},
      {"Alt+KeyK", kAlt, "k"},
      {"Control+Digit5", kControl, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = parse_shortcut(c.text);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->modifiers, c.modifiers);
    EXPECT_EQ(s->key, c.key);
  }
  // The Alt bit adds "<Alt>" to the hashed text, so the ids differ.
  EXPECT_NE(parse_shortcut("CmdOrCtrl+Q")->id, parse_shortcut("CmdOrCtrl+Alt+Q")->id);
}

TEST(LauncherShortcutTest, RefusesTextsThatAreNoShortcut) {
  // Each text fails a different rule: empty text, trailing or leading or doubled '+', no key, an
  // unknown key, the key not last, F outside 1 to 24, and a modifier name the table lacks.
  for (const char* text : {"", "Ctrl+", "+Q", "Ctrl++Q", "Ctrl", "Ctrl+Nope", "Q+Ctrl",
                           "Ctrl+Q+W", "F0", "F25", "Hyper+Q"}) {
    SCOPED_TRACE(text);
    auto s = parse_shortcut(text);
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().text().empty());
  }
}

}  // namespace
}  // namespace tavrenlok::shell
