// Sync end to end: the headless host against the fake cloud service in this
// process. A change made while the service cannot be reached is pushed
// later and confirmed by its packet; a refused change is undone and
// reported; a change of another device arrives over the websocket; the
// connection drops at every step of a push and a pull (the websocket
// included) without losing or doubling a change; a restart or a crash
// during a pending push loses nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "common/sqlite.h"
#include "fake_cloud/fake_cloud.h"
#include "support/host_process.h"

namespace tavrenlok::testing {
namespace {

using fake_cloud::Response;
using json::Json;

Json tag_create(const std::string& id) {
  return Json::array({{{"kind", "create"}, {"object", "tags"}, {"records", {{{"_id", id}, {"name", id}}}}}});
}

struct SyncHost {
  fake_cloud::Server cloud;
  TempDir home;
  std::unique_ptr<HostProcess> host;
  std::string session;

  SyncHost() { start(); }

  void start() {
    host = std::make_unique<HostProcess>(HEADLESS_HOST_PATH,
                                         std::map<std::string, std::string>{
                                             {"HOME", home.path()},
                                             {"XDG_DATA_HOME", home.path() + "/data"},
                                             {"TAVRENLOK_API_BASE", cloud.api_base()}});
  }
  void restart() {
    EXPECT_EQ(host->finish(), 0);
    start();
  }
  // The host ends at once, as in a crash, and starts again.
  void crash_and_start() {
    host->kill();
    start();
  }

  bool accepted_by_service(const std::string& mutation_id) {
    std::lock_guard lk(cloud.model().mutex);
    return cloud.model().sync.accepted.contains(mutation_id);
  }

  HostAnswer call(const std::string& cmd, const Json& args = Json::object()) {
    return host->call(cmd, args);
  }

  void sign_in() {
    if (session.empty()) session = fake_cloud::sign_in_directly(cloud, {"u1", "ann@example.org", "Ann"});
    HostAnswer saved = call("save_session_token", {{"token", session}});
    ASSERT_TRUE(saved.ok) << saved.error;
  }

  void snapshot() {
    HostAnswer r = call("refresh_read_snapshot");
    ASSERT_TRUE(r.ok) << r.error;
  }

  // A local change through the interface's own command; answers its
  // mutation id.
  std::string create_tag(const std::string& id) {
    HostAnswer r = call("mutate", {{"request", {{"object", "tags"}, {"operation", "create"},
                                                {"data", {{"_id", id}, {"name", id}}}}}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok && r.value.contains("mutationId") ? r.value["mutationId"].get<std::string>() : "";
  }

  HostAnswer sync() { return call("sync_mutations", {{"request", {{"mode", "flush"}}}}); }

  std::string library_path() {
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path()))
      if (e.path().filename() == "canonical.sqlite3") return e.path();
    return {};
  }

  // One record table as [{"object","id","data"}], like service_records().
  Json local_records(const char* table) {
    auto db = sqlite::Database::open_read_only(library_path());
    EXPECT_TRUE(db.has_value());
    Json out = Json::array();
    auto st = db->prepare(std::string("SELECT object, id, data FROM ") + table + " ORDER BY object, id");
    while (st && st->step().value_or(false))
      out.push_back(Json{{"object", st->column_text(0)}, {"id", st->column_text(1)},
                         {"data", json::parse(st->column_text(2)).value_or(Json())}});
    return out;
  }
  int64_t outbox_count() {
    auto db = sqlite::Database::open_read_only(library_path());
    return sqlite::query_int(*db, "SELECT COUNT(*) FROM mutation_outbox").value_or(-1);
  }

  // Every change is on the service once, and the library equals it.
  void expect_in_step(const std::vector<std::string>& mutation_ids) {
    std::multiset<std::string> logged;
    {
      std::lock_guard lk(cloud.model().mutex);
      for (const auto& p : cloud.model().sync.packets)
        if (p.contains("mutationId")) logged.insert(p["mutationId"].get<std::string>());
    }
    for (const auto& id : mutation_ids) EXPECT_EQ(logged.count(id), 1u) << id;
    EXPECT_EQ(outbox_count(), 0);
    const Json service = fake_cloud::service_records(cloud);
    EXPECT_EQ(local_records("canonical_base_entities"), service);
    EXPECT_EQ(local_records("canonical_entities"), service);
  }

  std::optional<Json> wait_sync_event_with(const std::string& needle) {
    auto e = host->wait_event(
        "websocket-sync",
        [&](const Json& payload) { return json::write_value(payload).find(needle) != std::string::npos; },
        std::chrono::seconds(10));
    if (!e) return std::nullopt;
    return (*e)["payload"];
  }
  // The status now, else the status event that brings it: the events read
  // up to the answer are older than it.
  bool wait_status(const std::string& status) {
    HostAnswer a = call("ws_status");
    host->forget_events("websocket-status");
    if (a.ok && a.value["status"] == status) return true;
    return host
        ->wait_event(
            "websocket-status", [&](const Json& payload) { return payload["status"] == status; },
            std::chrono::seconds(20))
        .has_value();
  }
};

TEST(SyncEndToEnd, OfflineChangeRefusalAndServerChange) {
  SyncHost s;
  fake_cloud::append_packet(s.cloud, tag_create("seed"));
  s.sign_in();
  s.snapshot();
  ASSERT_TRUE(s.call("ws_connect", {{"clientId", "client-1"}}).ok);
  ASSERT_TRUE(s.wait_status("connected"));

  // Offline: the push cannot reach the service.
  const std::string offline = s.create_tag("offline");
  Response cut = Response::json(200, Json{{"results", Json::array()}});
  cut.cut_after = 2;
  s.cloud.script("POST", "/api/sync/push", cut);
  HostAnswer failed = s.sync();
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_TRUE(failed.value.contains("pushError"));
  EXPECT_EQ(s.outbox_count(), 1);

  // Back online: pushed, confirmed by its packet, gone from the outbox.
  HostAnswer pushed = s.sync();
  ASSERT_TRUE(pushed.ok) << pushed.error;
  EXPECT_EQ(pushed.value["pushed"], 1);
  EXPECT_FALSE(pushed.value.contains("pushError"));
  EXPECT_EQ(pushed.value["pending"], 0);

  // Refused for good: undone locally and reported.
  const std::string refused = s.create_tag("refused");
  {
    std::lock_guard lk(s.cloud.model().mutex);
    s.cloud.model().sync.refusals[refused] = Json{{"code", "FORBIDDEN"}, {"message", "not yours"}};
  }
  HostAnswer rejected = s.sync();
  ASSERT_TRUE(rejected.ok) << rejected.error;
  ASSERT_EQ(rejected.value["rejections"].size(), 1u);
  EXPECT_EQ(json::write_value(rejected.value["rejections"][0]),
            R"({"code":"FORBIDDEN","message":"not yours","mutationId":")" + refused + "\"}");
  EXPECT_NE(json::write_value(rejected.value["events"]).find("ENTITY_DELETED"), std::string::npos);

  // Another device's change arrives over the websocket with its event.
  fake_cloud::append_packet(s.cloud, tag_create("remote"));
  auto event = s.wait_sync_event_with("remote");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)["kind"], "result");

  s.expect_in_step({offline});
  EXPECT_EQ(s.host->finish(), 0);
}

TEST(SyncEndToEnd, ConnectionDropsAtEveryStep) {
  SyncHost s;
  s.sign_in();
  s.snapshot();
  std::vector<std::string> ids;
  Response drop;
  drop.drop = true;
  Response cut_pull = Response::json(200, Json{{"packets", Json::array()}});
  cut_pull.cut_after = 4;

  // Push: dropped before the answer. A request whose answer was lost is
  // never sent again behind the run's back: the next run pushes it.
  ids.push_back(s.create_tag("p1"));
  s.cloud.script("POST", "/api/sync/push", drop);
  EXPECT_TRUE(s.sync().ok);
  EXPECT_EQ(s.cloud.requests("POST", "/api/sync/push").size(), 1u);

  // Push: the service applied the batch, then the connection dropped.
  ids.push_back(s.create_tag("p2"));
  {
    std::lock_guard lk(s.cloud.model().mutex);
    s.cloud.model().sync.drop_push_after_accept = 1;
  }
  EXPECT_TRUE(s.sync().ok);

  // Push accepted, but the confirming packet never arrives: the pull fails.
  ids.push_back(s.create_tag("p3"));
  s.cloud.script("GET", "/api/sync/pull", cut_pull);
  EXPECT_TRUE(s.sync().ok);

  // Pull: dropped before the answer, and cut mid-body.
  fake_cloud::append_packet(s.cloud, tag_create("r1"));
  s.cloud.script("GET", "/api/sync/pull", drop);
  EXPECT_TRUE(s.sync().ok);
  fake_cloud::append_packet(s.cloud, tag_create("r2"));
  s.cloud.script("GET", "/api/sync/pull", cut_pull);
  EXPECT_TRUE(s.sync().ok);

  // Reconnected: clean runs bring both sides together (a scripted fault
  // that a run did not meet above, because an earlier step failed first,
  // may still cost one run; a failed pull shows in no field of the result,
  // so the library itself says when both sides agree).
  bool settled = false;
  for (int run = 0; run < 4 && !settled; ++run) {
    HostAnswer r = s.sync();
    ASSERT_TRUE(r.ok) << r.error;
    settled = r.value["pending"] == 0 && !r.value.contains("pushError") && r.value["hasMore"] == false &&
              s.local_records("canonical_base_entities") == fake_cloud::service_records(s.cloud);
  }
  EXPECT_TRUE(settled);
  s.expect_in_step(ids);
  EXPECT_EQ(s.host->finish(), 0);
}

TEST(SyncEndToEnd, RestartDuringAPendingPushLosesNothing) {
  SyncHost s;
  s.sign_in();
  s.snapshot();
  const std::string id = s.create_tag("kept");
  s.cloud.script("POST", "/api/sync/push", Response::json(503, Json::object()));
  HostAnswer failed = s.sync();
  ASSERT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.value["pushError"], "Mutation push failed: 503 Service Unavailable");

  s.restart();
  EXPECT_EQ(s.outbox_count(), 1);
  s.sign_in();
  HostAnswer pushed = s.sync();
  ASSERT_TRUE(pushed.ok) << pushed.error;
  EXPECT_EQ(pushed.value["pushed"], 1);
  s.expect_in_step({id});

  // The host dies while its push is in flight, after the service applied
  // it: the row is still queued and goes again after the restart, where the
  // service reports it as already applied.
  const std::string second = s.create_tag("in-flight");
  {
    std::lock_guard lk(s.cloud.model().mutex);
    s.cloud.model().sync.push_answer_delay = std::chrono::seconds(30);
  }
  s.host->send_line(R"({"id":9999,"cmd":"sync_mutations","args":{"request":{"mode":"flush"}},"window":"main"})");
  for (int i = 0; i < 200 && !s.accepted_by_service(second); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(s.accepted_by_service(second));
  s.crash_and_start();
  EXPECT_EQ(s.outbox_count(), 1);
  s.sign_in();
  HostAnswer again = s.sync();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value["pushed"], 1);
  EXPECT_EQ(again.value["pending"], 0);
  s.expect_in_step({id, second});
  EXPECT_EQ(s.host->finish(), 0);
}

TEST(SyncEndToEnd, WebsocketDropsBeforeTheConfirmingPacket) {
  SyncHost s;
  s.sign_in();
  s.snapshot();
  ASSERT_TRUE(s.call("ws_connect", {{"clientId", "client-1"}}).ok);
  ASSERT_TRUE(s.wait_status("connected"));

  // The push is accepted, but its packet is neither announced nor pulled.
  const std::string id = s.create_tag("late");
  {
    std::lock_guard lk(s.cloud.model().mutex);
    s.cloud.model().sync.announce = false;
  }
  Response cut_pull = Response::json(200, Json{{"packets", Json::array()}});
  cut_pull.cut_after = 4;
  s.cloud.script("GET", "/api/sync/pull", cut_pull);
  HostAnswer pushed = s.sync();
  ASSERT_TRUE(pushed.ok) << pushed.error;
  EXPECT_EQ(pushed.value["pushed"], 1);
  EXPECT_EQ(s.outbox_count(), 1);

  // The websocket drops without a Close frame; the hub connects again and
  // its catch-up run brings the packet that confirms the change.
  ASSERT_TRUE(s.cloud.ws_wait_open(1));
  s.cloud.ws_close_all(false);
  bool confirmed = false;
  for (int i = 0; i < 300 && !confirmed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)s.call("ws_status");
    confirmed = s.outbox_count() == 0;
  }
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(s.wait_status("connected"));
  s.expect_in_step({id});
  EXPECT_EQ(s.host->finish(), 0);
}

}  // namespace
}  // namespace tavrenlok::testing
