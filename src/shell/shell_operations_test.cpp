// Shell operations through the dispatcher: the permission table first,
// then the operation on the calling window; the updater's operations and
// the restart.
#include "shell/shell_operations.h"

#include <gtest/gtest.h>

#include <future>

#include "app_state/shell_state.h"
#include "platform/memory/memory_platform.h"
#include "shell/command_groups.h"
#include "shell/run_events.h"
#include "shell/test_answer.h"

namespace tavrenlok::shell {
namespace {

using platform::memory::MemoryPlatform;

using test_support::Answer;

// Stands in for the platform updater. check answers `found`, which is empty by default and which
// the operation reports as "null", or fails with a fixed text when `refuse` is set; `checks` and
// `installs` count how often the updater was reached.
class FakeUpdater : public platform::Updater {
 public:
  Result<std::optional<platform::FoundUpdate>> check() override {
    ++checks;
    if (refuse) return fail("the update manifest is not a JSON object");
    return found;
  }
  Status download(Progress p) override {
    // Two progress reports, 5 of 10 and then 10 of 10. The restart test expects exactly two
    // "update-download-progress" events on "main", so changing these calls changes that count.
    if (p) p(5, 10), p(10, 10);
    return {};
  }
  Status install() override {
    ++installs;
    return {};
  }
  // Download first, then install, so one download_and_install call sends both progress reports and
  // adds one to `installs`.
  Status download_and_install(Progress p) override {
    TAV_TRY_STATUS(download(p));
    return install();
  }
  std::optional<platform::FoundUpdate> found;
  bool refuse = false;
  int checks = 0, installs = 0;
};

class ShellOperationsTest : public ::testing::Test {
 protected:
  // All six windows start visible. "other" holds no shell grants, so the tests use it for
  // refusals. The view's updater is pointed at the fake before the command table and dispatcher
  // are built from the view, so updater operations reach it.
  ShellOperationsTest() {
    for (const char* l : {"main", "launcher", "menubar", "composer-note", "composer-task", "other"})
      plat.windows.add_window(l, platform::memory::WindowState{.visible = true});
    platform::Platform view = plat.view();
    view.updater = &updater;
    CommandTable table;
    add_shell_commands(table, {AppHandle{&registry, view}, route, std::make_shared<PendingPreviewDeepLink>()});
    dispatcher = std::make_unique<Dispatcher>(std::move(table), view);
  }

  // Blocks on the future until the reply callback sets the promise. The future is needed because
  // updater operations answer from their own thread, not from inside handle.
  Answer call(const std::string& name, const std::string& args, const std::string& window) {
    std::promise<Answer> p;
    auto fut = p.get_future();
    auto inv = make_json_invocation(name, args, window, [&p](const Reply& r) {
      p.set_value(r ? Answer{true, r->text} : Answer{false, r.error().text()});
    });
    EXPECT_TRUE(inv) << args;
    dispatcher->handle(std::move(*inv));
    return fut.get();
  }

  MemoryPlatform plat;
  FakeUpdater updater;
  StateRegistry registry;
  std::shared_ptr<PendingAppRoute> route = std::make_shared<PendingAppRoute>();
  std::unique_ptr<Dispatcher> dispatcher;
};

// For each granted window: visibility in both directions, one drag, the title, and listening to an
// event. The five operations in the inner loop must be refused with the ACL text even on a granted
// window.
TEST_F(ShellOperationsTest, WindowOperationsActOnTheCallingWindowWhenGranted) {
  for (const char* label : {"launcher", "menubar", "composer-note", "composer-task", "main"}) {
    SCOPED_TRACE(label);
    plat.windows.show(label);
    Answer hidden = call("shell:window.hide", "{}", label);
    ASSERT_TRUE(hidden.ok) << hidden.text;
    EXPECT_FALSE(plat.windows.is_visible(label));
    EXPECT_EQ(call("shell:window.is_visible", "{}", label).text, "false");
    EXPECT_TRUE(call("shell:window.show", "{}", label).ok);
    EXPECT_TRUE(plat.windows.is_visible(label));
    EXPECT_TRUE(call("shell:window.start_dragging", "{}", label).ok);
    EXPECT_EQ(plat.windows.window(label)->drags, 1);
    EXPECT_TRUE(call("shell:window.set_title", "{\"title\":\"T\"}", label).ok);
    EXPECT_EQ(plat.windows.window(label)->title, "T");
    EXPECT_TRUE(call("shell:event.listen", "{\"event\":\"composer-open\"}", label).ok);
    for (const char* refused : {"shell:window.center", "shell:window.close", "shell:process.exit",
                                "shell:global_shortcut.register", "shell:positioner.move_window"}) {
      Answer a = call(refused, "{}", label);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text, std::string("Command ") + refused + " not allowed by ACL");
    }
  }
  // The other windows were left alone; an unknown window gets nothing.
  EXPECT_TRUE(plat.windows.is_visible("other"));
  Answer a = call("shell:window.hide", "{}", "other");
  EXPECT_EQ(a.text, "Command shell:window.hide not allowed by ACL");
  EXPECT_TRUE(plat.windows.is_visible("other"));
  // Granted, but not offered by this shell.
  EXPECT_EQ(call("shell:image.size", "{}", "main").text, "The shell operation shell:image.size is not available");
  // The program's own commands still go to their handlers.
  ASSERT_TRUE(route->store("/settings"));
  // This succeeds from "other", whose shell calls were all refused, and hands back the route
  // stored just before as JSON.
  EXPECT_EQ(call("take_pending_app_route", "{}", "other").text, R"({"route":"/settings"})");
}

TEST_F(ShellOperationsTest, TheUpdaterIsDrivenFromThePageAndTheRestartExitsWithItsCode) {
  // With `found` unset the answer is "null". Once it is set, the update comes back as a JSON
  // object with camelCase keys. With `refuse` set, the updater's error text becomes the answer's
  // text.
  EXPECT_EQ(call("shell:updater.check", "{}", "main").text, "null");
  updater.found = platform::FoundUpdate{"0.2.0", "0.1.0", "2026-12-01", "Fixes"};
  EXPECT_EQ(call("shell:updater.check", "{}", "main").text,
            "{\"version\":\"0.2.0\",\"currentVersion\":\"0.1.0\",\"date\":\"2026-12-01\",\"body\":\"Fixes\"}");
  updater.refuse = true;
  EXPECT_EQ(call("shell:updater.check", "{}", "main").text, "the update manifest is not a JSON object");

  Answer installed = call("shell:updater.download_and_install", "{}", "main");
  EXPECT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(updater.installs, 1);
  int progress = 0;
  for (const auto& e : plat.windows.events())
    if (e.event == "update-download-progress" && e.target == "main") ++progress;
  EXPECT_EQ(progress, 2);

  // The memory window shell records the exit request, with kRestartExitCode, instead of ending the
  // test process.
  EXPECT_TRUE(call("shell:process.restart", "{}", "main").ok);
  EXPECT_EQ(plat.windows.exit_requests(), std::vector<int>{kRestartExitCode});
}

}  // namespace
}  // namespace tavrenlok::shell
