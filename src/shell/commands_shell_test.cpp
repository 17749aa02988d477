// The window and route commands through the dispatcher, on the in-memory
// platform.
#include <gtest/gtest.h>

#include <future>

#include "app_state/shell_state.h"
#include "platform/memory/memory_platform.h"
#include "shell/command_groups.h"
#include "shell/test_answer.h"

namespace tavrenlok::shell {
namespace {

using platform::memory::MemoryPlatform;

using test_support::Answer;

// The in-memory platform has main, launcher and menubar, plus both composers unless the
// constructor is passed false. The two pending slots are registered with the registry and are also
// passed straight to the shell group.
class ShellCommandsTest : public ::testing::Test {
 protected:
  explicit ShellCommandsTest(bool with_composers = true) {
    for (const char* l : {"main", "launcher", "menubar"}) plat.windows.add_window(l);
    if (with_composers)
      for (const char* l : {"composer-note", "composer-task"}) plat.windows.add_window(l);
    auto route = std::make_shared<PendingAppRoute>();
    auto preview = std::make_shared<PendingPreviewDeepLink>();
    registry.register_value(route);
    registry.register_value(preview);
    CommandTable table;
    add_shell_commands(table, {AppHandle{&registry, plat.view()}, route, preview});
    dispatcher = std::make_unique<Dispatcher>(std::move(table), plat.view());
  }

  // `window` sets the label of the calling window, which is "main" by default.
  Answer call(const std::string& name, const std::string& args, const std::string& window = "main") {
    std::promise<Answer> p;
    auto fut = p.get_future();
    auto inv = make_json_invocation(name, args, window, [&p](const Reply& r) {
      p.set_value(r ? Answer{true, r->text} : Answer{false, r.error().text()});
    });
    EXPECT_TRUE(inv) << args;
    dispatcher->handle(std::move(*inv));
    return fut.get();
  }

  // Counts every event with this name that the in-memory window shell has recorded since the
  // fixture was built.
  int events(const std::string& name) {
    int n = 0;
    for (const auto& e : plat.windows.events()) n += e.event == name;
    return n;
  }

  MemoryPlatform plat;
  StateRegistry registry;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(ShellCommandsTest, OpenComposerPicksTheTaskComposerOnlyForTheExactWord) {
  struct Case {
    const char* kind;
    const char* target;
    const char* other;
    const char* title;
    double width, height;
  };
  // "Task" and "" are the cases that show the task composer opens only for the exact, lower-case
  // word.
  const Case cases[] = {
      {"task", "composer-task", "composer-note", "New Task", 800, 400},
      {"Task", "composer-note", "composer-task", "New Note", 520, 540},
      {"", "composer-note", "composer-task", "New Note", 520, 540},
      {"note", "composer-note", "composer-task", "New Note", 520, 540},
  };
  int opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // These windows are shown before each case, so the test can see that the open hid them.
    for (const char* l : {"launcher", "menubar", c.other}) plat.windows.show(l);
    Answer a = call("open_composer", std::string("{\"kind\":") + json::quote(c.kind) + "}", "launcher");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    auto w = plat.windows.window(c.target);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(w->title, c.title);
    EXPECT_EQ(w->size.width, c.width);
    EXPECT_EQ(w->size.height, c.height);
    // The composer must have been turned into a panel at least once by focus_panel.
    EXPECT_GE(w->panelized, 1);
    for (const char* l : {"launcher", "menubar", c.other}) EXPECT_FALSE(plat.windows.is_visible(l)) << l;
    EXPECT_EQ(events("composer-open"), ++opened);
  }
  // Opening again re-centres and emits again.
  const int centred = plat.windows.window("composer-note")->centered;
  ASSERT_TRUE(call("open_composer", "{\"kind\":\"note\"}").ok);
  EXPECT_EQ(plat.windows.window("composer-note")->centered, centred + 1);
  EXPECT_EQ(events("composer-open"), opened + 1);

  // Closing from a composer window hides both composers, whichever one was open.
  Answer closed = call("close_composer", "{}", "composer-note");
  EXPECT_TRUE(closed.ok);
  EXPECT_FALSE(plat.windows.is_visible("composer-note"));
  EXPECT_FALSE(plat.windows.is_visible("composer-task"));

  // Without `kind` the call is refused at decoding, with the dispatcher's missing-key text.
  EXPECT_EQ(call("open_composer", "{}").text, "command open_composer missing required key kind");
}

// The same fixture without composer windows.
class NoComposersTest : public ShellCommandsTest {
 protected:
  NoComposersTest() : ShellCommandsTest(false) {}
};

// "x" falls back to the note composer, which is missing here. The panels are already hidden by
// then, no composer-open event is sent, and closing still succeeds.
TEST_F(NoComposersTest, AMissingComposerIsUnavailableAfterThePanelsWereHidden) {
  plat.windows.show("launcher");
  plat.windows.show("menubar");
  Answer a = call("open_composer", "{\"kind\":\"x\"}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "composer-note window is unavailable");
  EXPECT_FALSE(plat.windows.is_visible("launcher"));
  EXPECT_FALSE(plat.windows.is_visible("menubar"));
  EXPECT_EQ(call("open_composer", "{\"kind\":\"task\"}").text, "composer-task window is unavailable");
  EXPECT_EQ(events("composer-open"), 0);
  EXPECT_TRUE(call("close_composer", "{}").ok);
}

TEST_F(ShellCommandsTest, RoutesAndPreviewIdsAreTakenOnce) {
  plat.windows.show("launcher");
  // Sent from the launcher, so the test can check that storing a route hides it and shows main.
  Answer stored = call("open_route_in_app", "{\"route\":\"  /settings  \"}", "launcher");
  ASSERT_TRUE(stored.ok) << stored.text;
  EXPECT_FALSE(plat.windows.is_visible("launcher"));
  EXPECT_TRUE(plat.windows.is_visible("main"));
  EXPECT_EQ(events("app-route-pending"), 1);
  EXPECT_EQ(call("take_pending_app_route", "{}").text, "{\"route\":\"/settings\"}");
  // The second take finds the slot empty.
  EXPECT_EQ(call("take_pending_app_route", "{}").text, "null");

  // Each refused route leaves the slot empty, as the following take shows.
  for (const char* bad : {"settings", "//x", "", "   "}) {
    Answer a = call("open_route_in_app", std::string("{\"route\":") + json::quote(bad) + "}");
    EXPECT_EQ(a.text, "A valid internal Tavrenlok route is required") << bad;
  }
  EXPECT_EQ(call("take_pending_app_route", "{}").text, "null");

  ASSERT_TRUE(call("open_library_item_in_app", "{\"entityId\":\"  abc  \"}").ok);
  EXPECT_EQ(events("preview-deep-link-pending"), 1);
  EXPECT_EQ(call("take_pending_preview_deep_link", "{}").text, "{\"entityId\":\"abc\"}");
  EXPECT_EQ(call("take_pending_preview_deep_link", "{}").text, "null");

  // 512 characters is the longest id accepted.
  const std::string longest(512, 'a');
  EXPECT_TRUE(call("open_library_item_in_app", "{\"entityId\":\"" + longest + "\"}").ok);
  // "a\\tb" puts a JSON tab escape in the id, so the decoded id contains a tab and is refused.
  for (const std::string& bad : {std::string(513, 'a'), std::string(""), std::string("   "), std::string("a\\tb")}) {
    Answer a = call("open_library_item_in_app", "{\"entityId\":\"" + bad + "\"}");
    EXPECT_EQ(a.text, "A valid Tavrenlok entity ID is required") << bad.size();
  }
  // The refused ids never replaced the stored one, so the 512-character id is still the one taken.
  EXPECT_EQ(call("take_pending_preview_deep_link", "{}").text, "{\"entityId\":\"" + longest + "\"}");
}

}  // namespace
}  // namespace tavrenlok::shell
