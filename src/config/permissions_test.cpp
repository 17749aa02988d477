// The permission table, checked as the pages meet it.
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace tavrenlok::config {
namespace {

// These are the same five labels as the table's, in a different order; lookup by exact equality
// makes the order irrelevant.
const char* const kLabels[] = {"main", "launcher", "menubar", "composer-note", "composer-task"};

TEST(Permissions, GrantsTheTableByFacility) {
  auto ops = granted_shell_operations();
  ASSERT_EQ(ops.size(), 103u);
  EXPECT_TRUE(std::is_sorted(ops.begin(), ops.end()));
  // A set of the names is as large as the span only if no name repeats.
  EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), ops.size());
  std::map<std::string, int> by_facility;
  for (std::string_view op : ops) {
    ASSERT_TRUE(is_shell_operation(op)) << op;
    std::string_view rest = op.substr(kShellOperationPrefix.size());
    // The facility is the text between the prefix and the first dot, so "shell:window.hide" counts
    // under "window".
    by_facility[std::string(rest.substr(0, rest.find('.')))]++;
  }
  const std::map<std::string, int> expected{{"app", 8},   {"event", 4},   {"image", 5},    {"menu", 22},
                                            {"path", 8},  {"resources", 1}, {"tray", 12},  {"updater", 4},
                                            {"webview", 4}, {"window", 34}, {"process", 1}};
  // Any facility gaining or losing a grant changes this map and fails the test.
  EXPECT_EQ(by_facility, expected);
}

TEST(Permissions, DecidesEveryCallByNameWindowAndPage) {
  struct Case {
    const char* name;
    bool allowed;
  };
  // The refused names include near-misses of granted ones: a capital letter, a trailing space and
  // the bare prefix. The exact binary search turns all of them down.
  const Case cases[] = {
      {"shell:window.hide", true},        {"shell:window.show", true},
      {"shell:window.set_focus", true},   {"shell:window.set_size", true},
      {"shell:window.set_title", true},   {"shell:window.start_dragging", true},
      {"shell:event.listen", true},       {"shell:event.emit", true},
      {"shell:updater.check", true},      {"shell:updater.download_and_install", true},
      {"shell:updater.install", true},    {"shell:process.restart", true},
      {"shell:window.center", false},     {"shell:window.minimize", false},
      {"shell:window.maximize", false},   {"shell:window.close", false},
      {"shell:window.create", false},     {"shell:process.exit", false},
      {"shell:global_shortcut.register", false}, {"shell:deep_link.current", false},
      {"shell:positioner.move_window", false},   {"shell:window.set_always_on_top", false},
      {"shell:Window.hide", false},       {"shell:window.hide ", false},
      {"shell:", false},
  };
  // Each case is tried from each of the five windows on an own page, so a grant must hold for
  // every label.
  for (const char* label : kLabels) {
    for (const Case& c : cases) {
      Status s = check_call(c.name, label, true);
      EXPECT_EQ(static_cast<bool>(s), c.allowed) << c.name << " from " << label;
      if (!s) {
        EXPECT_EQ(s.error().text(), std::string("Command ") + c.name + " not allowed by ACL");
      }
    }
    // The program's own commands from its own pages, whatever the table says.
    for (const char* command : {"mutate", "get_data", "open_composer", "anything"})
      EXPECT_TRUE(check_call(command, label, true)) << command;
  }
  // A window outside the five gets no shell operation; its own commands
  // are the dispatcher's business.
  for (const char* label : {"", "Main", "settings", "main "}) {
    // Labels that differ from granted ones only by case or a trailing space are refused, as is the
    // empty label.
    EXPECT_FALSE(check_call("shell:window.hide", label, true)) << label;
    EXPECT_FALSE(check_call("shell:event.listen", label, true)) << label;
  }
  // A remote page gets nothing at all.
  for (const char* name : {"shell:window.hide", "shell:event.listen", "mutate", "get_data"}) {
    // With own_page false, even the program's own commands are refused, with the same refusal
    // text.
    Status s = check_call(name, "main", false);
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().text(), std::string("Command ") + name + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace tavrenlok::config
