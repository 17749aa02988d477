#include "platform/gtk/gtk_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "support/host_process.h"

namespace tavrenlok::platform::gtk {
namespace {

using testing::TempDir;

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the test command runs ctest under xvfb-run)";
    // WebKit writes its caches and data under these.
    for (const char* d : {"/data", "/cache", "/config"}) ::mkdir((home.path() + d).c_str(), 0700);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Without a session bus GLib would start one for the X display, which
    // outlives the test; the test command provides one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").c_str(), 0);
  }

  static std::vector<WindowConfig> defs() {
    WindowConfig main{.label = "main", .title = "Main", .page = "index.html", .width = 400,
                    .height = 300, .min_size = std::pair(200, 150), .visible = true};
    WindowConfig panel{.label = "panel", .title = "Panel", .page = "index.html", .width = 320,
                     .height = 240, .resizable = false, .transparent = true, .decorations = false,
                     .always_on_top = true, .all_workspaces = true, .skip_taskbar = true};
    return {main, panel};
  }

  static ShellOptions options() {
    ShellOptions o;
    o.app_id = "com.tavrenlok.test.shell";
    o.program_name = "tavrenlok-shell-test";
    o.single_instance = false;
    return o;
  }

  // The answer of an async script run in the main window's page, from a
  // thread other than the loop's; tried again while the page is still
  // loading (no answer yet), nothing after 100 tries.
  static std::optional<std::string> run_in_page(GtkShell& shell, const std::string& body) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::promise<std::optional<std::string>> answered;
      shell.main_thread().post([&] {
        shell.evaluate("main", body, [&](std::optional<std::string> r) { answered.set_value(std::move(r)); });
      });
      if (auto r = answered.get_future().get()) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  static AssetServer assets() {
    return [](std::string_view) -> Result<AssetAnswer> {
      return AssetAnswer{"<!doctype html><title>t</title><div id=root></div>", "text/html", {}};
    };
  }

  TempDir home;
};

TEST_F(GtkShellTest, OperationsFromAnotherThreadRunInOrderAndExitsAreDecided) {
  GtkShell shell;
  ASSERT_TRUE(shell.build(options(), defs(), assets()));
  EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "panel"}));

  std::vector<bool> seen;
  std::vector<std::optional<int>> exits;
  std::vector<WindowFacts> facts;
  std::thread worker;
  auto code = shell.run(
      [&]() -> Status {
        worker = std::thread([&] {
          seen.push_back(shell.is_visible("main"));
          seen.push_back(shell.is_visible("panel"));
          shell.hide("main");
          seen.push_back(shell.is_visible("main"));
          shell.show("panel");
          shell.set_title("panel", "Renamed");
          shell.set_size("panel", LogicalSize{500, 260});
          seen.push_back(shell.is_visible("panel"));
          seen.push_back(shell.is_visible("nowhere"));
          // The new size takes effect when the X server has configured the
          // window.
          for (int i = 0; i < 3000; ++i) {
            facts = shell.main_thread().call<std::vector<WindowFacts>>(
                [&] { return shell.window_facts(); }, {});
            if (facts.size() == 2 && facts[1].width == 500) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          shell.request_exit(5);  // refused by the handler below
          shell.request_exit(9);
        });
        return {};
      },
      [&](RunEvent& e) {
        auto& exit = std::get<ExitRequested>(e);
        exits.push_back(exit.code);
        if (exit.code == 5) exit.prevent_exit();
      });
  worker.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 9);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(exits, (std::vector<std::optional<int>>{5, 9}));
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[1].title, "Renamed");
  EXPECT_EQ(facts[1].width, 500);
  EXPECT_FALSE(facts[0].visible);
  EXPECT_TRUE(facts[1].visible);
  // Once the loop has ended a read from another thread answers at once.
  bool late = true;
  std::thread after([&] { late = shell.is_visible("panel"); });
  after.join();
  EXPECT_FALSE(late);
}

TEST_F(GtkShellTest, AFailingSetupEndsTheLoopWithItsError) {
  GtkShell shell;
  ASSERT_TRUE(shell.build(options(), defs(), assets()));
  auto code = shell.run([]() -> Status { return fail("no data folder"); }, [](RunEvent&) {});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().text(), "no data folder");
}

// Commands answered from another thread well after their calls, once the
// page has sat quiet (WebKit may meanwhile drop the JavaScript context its
// messages came in): each answer reaches the page.
TEST_F(GtkShellTest, ACommandAnsweredAfterTheEngineDroppedItsMessageContextStillReachesThePage) {
  GtkShell shell;
  ASSERT_TRUE(shell.build(options(), defs(), assets()));
  std::mutex mu;
  std::vector<std::thread> answering;
  shell.set_command_handler([&](ChannelCall call) {
    std::lock_guard lk(mu);
    answering.emplace_back([call = std::move(call)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      call.answer(true, R"({"echo":)" + call.body + "}");
    });
  });
  std::vector<std::string> answers;
  std::thread worker;
  auto code = shell.run(
      [&]() -> Status {
        worker = std::thread([&] {
          for (int round = 0; round < 2; ++round) {
            const std::string body = "return JSON.stringify(await window.__TAVRENLOK_IPC__.invoke('late', { round: " +
                                     std::to_string(round) + " }));";
            if (auto r = run_in_page(shell, body)) answers.push_back(*r);
          }
          shell.request_exit(0);
        });
        return {};
      },
      [](RunEvent&) {});
  worker.join();
  for (auto& t : answering) t.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"echo":{"round":0}})", R"({"echo":{"round":1}})"}));
}

// WebKit reads the page's messages into a JavaScript context of its own,
// which it drops after about ten quiet seconds and makes anew for the next
// message. A call answered after that drop, with another call made and
// answered meanwhile in the new context, and a quiet spell after them all
// (so the engine tears that one down too): every call settles once, with
// its answer, and a call the host drops unanswered is rejected. The host
// once kept the message's context until its answer, and tearing the old
// engine down beside the new one corrupted the engine's heap.
TEST_F(GtkShellTest, CallsOutlastingTheEnginesQuietSpellDropAllSettle) {
  GtkShell shell;
  ASSERT_TRUE(shell.build(options(), defs(), assets()));
  std::mutex mu;
  std::vector<std::thread> answering;
  std::promise<void> slow_may_answer;
  std::shared_future<void> slow_gate = slow_may_answer.get_future().share();
  shell.set_command_handler([&](ChannelCall call) {
    if (call.command == "dropped") return;  // never answered
    if (call.command == "slow") {
      std::lock_guard lk(mu);
      answering.emplace_back([call = std::move(call), slow_gate] {
        slow_gate.wait();
        call.answer(true, R"({"slow":)" + call.body + "}");
      });
      return;
    }
    call.answer(call.command == "now", call.command == "now" ? call.body : "Command " + call.command + " not found");
  });
  std::optional<std::string> started, settled;
  std::thread worker;
  auto code = shell.run(
      [&]() -> Status {
        worker = std::thread([&] {
          // The page records each settlement; a quiet spell long enough for
          // the engine to drop the first call's context comes before the
          // second call, whose answer comes before the first call's.
          started = run_in_page(shell, R"JS(
            const ipc = window.__TAVRENLOK_IPC__;
            const seen = (window.__seen = []);
            const note = (name, p) => p.then((v) => seen.push({ [name]: v }), (e) => seen.push({ [name + " failed"]: e }));
            note("slow", ipc.invoke("slow", { n: 1 }));
            setTimeout(() => note("now", ipc.invoke("now", { n: 2 })), 12500);
            return "started";
          )JS");
          std::this_thread::sleep_for(std::chrono::milliseconds(13500));
          slow_may_answer.set_value();
          // Another quiet spell: the engine drops the second context too.
          std::this_thread::sleep_for(std::chrono::milliseconds(12000));
          settled = run_in_page(shell, R"JS(
            const ipc = window.__TAVRENLOK_IPC__;
            const seen = window.__seen;
            const after = await Promise.all([
              ipc.invoke("now", { n: 3 }),
              ipc.invoke("dropped", {}).then(() => "answered", (e) => e),
              ipc.invoke("nope", {}).then(() => "answered", (e) => e),
            ]);
            return JSON.stringify({ seen, after });
          )JS");
          shell.request_exit(0);
        });
        return {};
      },
      [](RunEvent&) {});
  worker.join();
  for (auto& t : answering) t.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(started, "started");
  ASSERT_TRUE(settled);
  auto parsed = json::parse(*settled);
  ASSERT_TRUE(parsed) << *settled;
  EXPECT_EQ(*parsed, json::Json::parse(R"({
    "seen": [{"now": {"n": 2}}, {"slow": {"slow": {"n": 1}}}],
    "after": [{"n": 3}, "Command dropped did not answer", "Command nope not found"]
  })"));
}

}  // namespace
}  // namespace tavrenlok::platform::gtk
