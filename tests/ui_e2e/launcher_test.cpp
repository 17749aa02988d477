// The interface end to end in the real program: every window shows its
// own view, with the theme applied.
#include <gtest/gtest.h>


#include "ui_e2e/ui_session.h"

namespace tavrenlok::testing {
namespace {

using json::Json;

// Skips the test with the session's reason whenever that reason is non-empty, and nothing after it
// in the test runs.
#define SKIP_WITHOUT_DRIVER(session) \
  if (!(session).skip_reason().empty()) GTEST_SKIP() << (session).skip_reason()

// Read inside each window's page; theme becomes "" when the root element has no data-theme.
constexpr const char* kPageFacts = R"JS(
  return {
    label: window.__TAVRENLOK_WINDOW_LABEL__,
    classes: document.documentElement.className,
    theme: document.documentElement.dataset.theme || "",
  };
)JS";

TEST(InterfaceEndToEnd, EachWindowShowsItsViewWithTheTheme) {
  UiSession s;
  SKIP_WITHOUT_DRIVER(s);
  // Expected root class list for each window label; the main window expects none.
  const std::map<std::string, std::string> classes = {
      {"main", ""}, {"launcher", "launcher-window"}, {"menubar", "menubar-window"},
      {"composer-note", "composer-window composer-note-window"},
      {"composer-task", "composer-window composer-task-window"}};
  for (const auto& [label, expected] : classes) {
    SCOPED_TRACE(label);
    s.use(label);
    // Waits up to twenty seconds for #root to have a child, that is, for the view to be drawn.
    Json rendered = s.driver().wait_for(
        "const r = document.getElementById('root'); return r && r.childElementCount > 0;",
        std::chrono::seconds(20));
    ASSERT_EQ(rendered, true);
    Json facts = s.driver().execute(kPageFacts);
    EXPECT_EQ(facts["label"], label);
    EXPECT_EQ(facts["classes"], expected);
    // Any value but light or dark fails, the empty one included.
    EXPECT_TRUE(facts["theme"] == "light" || facts["theme"] == "dark") << facts.dump();
  }
  // The map iterates in key order, so the loop ends on menubar; switching back makes the
  // screenshot show the main window.
  s.use("main");
  s.screenshot("main");
}

}  // namespace
}  // namespace tavrenlok::testing
