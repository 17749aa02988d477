// The payloads of "websocket-status" and "websocket-sync" and when they are
// emitted.
#include "ws_sync/sync_events.h"

#include <gtest/gtest.h>

#include "app_state/shell_state.h"
#include "platform/memory/memory_platform.h"

namespace tavrenlok::ws_sync {
namespace {

using json::Json;
using mutations::EntityEvent;
using sync::SyncRunResult;

// Nested objects come out with their keys sorted (payload "a" before "b"; rejection "code",
// "message", "mutationId"), while the top-level members keep the fixed order kind, events,
// rejections, resetRequired, pushError, and a member left unset is absent rather than null.
TEST(SyncEvents, WebsocketSyncPayloads) {
  const EntityEvent created{"ENTITY_CREATED", Json{{"b", 1}, {"a", 2}}};
  const Json rejection{{"mutationId", "m"}, {"message", "no"}, {"code", "X"}};
  const std::pair<WebsocketSyncPayload, const char*> cases[] = {
      {{"started"}, R"({"kind":"started"})"},
      {{"complete"}, R"({"kind":"complete"})"},
      {{"result", std::vector<EntityEvent>{created}, std::vector<Json>{}, false, std::nullopt},
       R"({"kind":"result","events":[{"type":"ENTITY_CREATED","payload":{"a":2,"b":1}}],"rejections":[],"resetRequired":false})"},
      {{"result", std::vector<EntityEvent>{}, std::vector<Json>{rejection}, true, "boom"},
       R"({"kind":"result","events":[],"rejections":[{"code":"X","message":"no","mutationId":"m"}],"resetRequired":true,"pushError":"boom"})"},
      {{"error", std::nullopt, std::nullopt, std::nullopt, "AUTH_REQUIRED"},
       R"({"kind":"error","pushError":"AUTH_REQUIRED"})"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(write_websocket_sync(payload).text, text);
}

// A null registry is enough here because emitting only goes through the platform's window shell.
TEST(SyncEvents, SyncResultIsEmittedOnlyWithNews) {
  platform::memory::MemoryWindowShell windows;
  AppHandle app{nullptr, platform::Platform{&windows}};
  // A run that only pushed, or only failed to push, has nothing to report, so no event goes out.
  SyncRunResult quiet;
  quiet.pushed = 3;
  quiet.push_error = "Mutation push failed: 503 Service Unavailable";
  emit_sync_result(app, quiet);
  EXPECT_TRUE(windows.events().empty());

  // A reset alone makes the run newsworthy; the unset events and rejections are then written as
  // empty arrays, and pushError goes along with them.
  SyncRunResult reset;
  reset.reset_required = true;
  reset.push_error = "x";
  emit_sync_result(app, reset);
  ASSERT_EQ(windows.events().size(), 1u);
  EXPECT_EQ(windows.events()[0].event, "websocket-sync");
  EXPECT_EQ(windows.events()[0].payload,
            R"({"kind":"result","events":[],"rejections":[],"resetRequired":true,"pushError":"x"})");
}

TEST(SyncEvents, StatusIsStoredThenAnnounced) {
  StateRegistry registry;
  auto hub = std::make_shared<WebSocketHub>();
  registry.register_value(hub);
  platform::memory::MemoryWindowShell windows;
  AppHandle app{&registry, platform::Platform{&windows}};
  const std::pair<const char*, uint8_t> cases[] = {
      {"connected", 2}, {"connecting", 1}, {"disconnected", 0}, {"Connected", 0}, {"weird", 0}};
  for (const auto& [text, byte] : cases) {
    // The hub's status is preset to 7 before each case, so even the cases that expect 0 prove that
    // a store happened; the match is case-sensitive, which is why "Connected" maps to 0.
    hub->status.store(7);
    set_ws_status(app, text);
    EXPECT_EQ(hub->status.load(), byte) << text;
    EXPECT_EQ(windows.events().back().payload, std::string(R"({"status":")") + text + "\"}");
  }
  // Without a registered hub only the event goes out.
  AppHandle bare{nullptr, platform::Platform{&windows}};
  set_ws_status(bare, "connected");
  EXPECT_EQ(windows.events().back().event, "websocket-status");
}

}  // namespace
}  // namespace tavrenlok::ws_sync
