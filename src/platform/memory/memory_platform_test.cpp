/*
 * Checks the in-memory platform through its public calls and test hooks: window state kept as
 * records, events reaching the sink, and each service answering and then failing on demand.
 */
#include "platform/memory/memory_platform.h"

#include <gtest/gtest.h>

namespace tavrenlok::platform::memory {
namespace {

TEST(MemoryPlatform, WindowsRecordStateAndEventsReachTheSink) {
  MemoryPlatform p;
  p.windows.add_window("main");
  std::vector<std::string> seen;
  p.windows.set_event_sink([&](const EmittedEvent& e) { seen.push_back(e.target + "/" + e.event); });
  p.windows.show("main");
  p.windows.set_title("main", "T");
  // Hiding an unknown label is logged as a call but changes no window.
  p.windows.hide("missing");
  EXPECT_TRUE(p.windows.is_visible("main"));
  EXPECT_EQ(p.windows.window("main")->title, "T");
  p.windows.emit("a", json::JsonText::null());
  p.windows.emit_to("main", "b", json::JsonText::null());
  p.windows.emit_to("missing", "c", json::JsonText::null());
  // The event for the missing window never reaches the sink, and "/a" shows the empty target of a
  // broadcast.
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "main/b"}));
}

TEST(MemoryPlatform, ServicesAnswerAndFailOnDemand) {
  MemoryPlatform p;
  ASSERT_TRUE(p.secrets.save("svc", "acct", "s"));
  EXPECT_EQ(p.secrets.read("svc", "acct").value(), std::optional<std::string>("s"));
  p.secrets.set_unavailable("no bus");
  EXPECT_FALSE(p.secrets.read("svc", "acct"));
  // The failure is one-shot: "x" is refused, then "y" is stored and read back.
  p.clipboard.fail_next_write("busy");
  EXPECT_FALSE(p.clipboard.write_text("x"));
  EXPECT_TRUE(p.clipboard.write_text("y"));
  EXPECT_EQ(p.clipboard.read_text().value()->text, "y");

  int pressed = 0;
  ASSERT_TRUE(p.shortcut.register_shortcut("CmdOrControl+Period", [&](std::string_view, ShortcutState s) {
    // The bool adds 1 only for Pressed, so the count checks that exactly one press arrived.
    pressed += s == ShortcutState::Pressed;
  }));
  EXPECT_TRUE(p.shortcut.fire("CmdOrControl+Period", ShortcutState::Pressed));
  EXPECT_FALSE(p.shortcut.fire("Other", ShortcutState::Pressed));
  EXPECT_EQ(pressed, 1);

  std::string chosen;
  TrayIcon icon;
  icon.menu = {{"quit", "Quit Completely", ""}};
  ASSERT_TRUE(p.status_icon.show(icon, [&](const std::string& id) { chosen = id; }, nullptr));
  EXPECT_TRUE(p.status_icon.choose("quit"));
  // "nope" is not in the shown menu, so choose answers false and the handler never runs.
  EXPECT_FALSE(p.status_icon.choose("nope"));
  EXPECT_EQ(chosen, "quit");
}

}  // namespace
}  // namespace tavrenlok::platform::memory
