// The fake service's sync routes: POST /sync/push, GET /sync/pull and the
// snapshot stream POST /stream-data, over the change log of SyncModel.
// Accepted changes become packets, are applied to the service's records
// and, unless a test turned it off, are announced to every websocket.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/route_helpers.h"
#include "mutations/operations.h"

namespace tavrenlok::fake_cloud {

namespace {

using namespace routes;

// Two entity tables share one column layout, and a metadata table sits beside them. This file
// reads only canonical_base_entities, and it points apply_operations at that table with
// RecordTable::Base.
constexpr const char* kRecordSchema = R"sql(
CREATE TABLE canonical_entities (object TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '', PRIMARY KEY (object, id));
CREATE TABLE canonical_base_entities (object TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '', PRIMARY KEY (object, id));
CREATE TABLE canonical_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

}  // namespace

SyncModel::SyncModel() {
  // Each SyncModel opens its own in-memory database, so the service's records last only as long as
  // the model.
  records = std::move(*sqlite::Database::open(":memory:"));
  // Throwing here means a model is never built without its tables.
  if (!records.exec(kRecordSchema)) throw std::runtime_error("fake cloud: record schema failed");
}

// The lock is released before the broadcast, because ws_broadcast only posts to the io thread. The
// packet is broadcast whatever SyncModel::announce says, unlike the packets of the push route.
int64_t append_packet(Server& server, const Json& changes, std::optional<std::string> mutation_id) {
  Json packet;
  {
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    packet = append_packet_locked(m, changes, std::move(mutation_id));
  }
  server.ws_broadcast(json::write_value(Json{{"type", "sync_packet"}, {"packet", packet}}));
  return packet["seq"].get<int64_t>();
}

Json append_packet_locked(Model& m, const Json& changes, std::optional<std::string> mutation_id) {
  SyncModel& s = m.sync;
  // The seq is worked out before push_back, so it equals the packet's position plus one. With 3
  // packets stored, the new one gets seq 4.
  Json packet{{"seq", s.head_seq() + 1}, {"epoch", s.epoch}, {"changes", changes}};
  if (mutation_id) {
    packet["mutationId"] = *mutation_id;
    // This is recorded before push_back, so head_seq() + 1 is the same seq the packet carries.
    s.accepted[*mutation_id] = s.head_seq() + 1;
  }
  s.packets.push_back(packet);
  // If the transaction cannot begin, the changes are not applied, but the packet stays in the log.
  auto tx = sqlite::Transaction::begin(s.records);
  // Changes the records cannot take are left out of them (the transaction
  // rolls back); the packet is sent all the same.
  if (tx && mutations::apply_operations(s.records, mutations::RecordTable::Base, changes, true)) {
    if (!tx->commit()) throw std::runtime_error("fake cloud: packet commit failed");
  }
  return packet;
}

// Records are returned sorted by object, then by id. Data that does not parse as JSON becomes
// null.
Json service_records(Server& server) {
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  Json out = Json::array();
  auto st = m.sync.records.prepare(
      "SELECT object, id, data FROM canonical_base_entities ORDER BY object, id");
  // A statement that fails to prepare gives an empty array.
  if (!st) return out;
  // A step error ends the loop just as the last row does.
  while (st->step().value_or(false)) {
    out.push_back(Json{{"object", st->column_text(0)}, {"id", st->column_text(1)},
                       {"data", json::parse(st->column_text(2)).value_or(Json())}});
  }
  return out;
}

// The body is newline-delimited JSON: a sync_meta line, one line per record, then a sync_complete
// line. All three are read under the same lock, so both ends carry the same epoch and headSeq.
std::string snapshot_stream(Server& server) {
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  std::string body;
  body += json::write_value(Json{{"type", "sync_meta"},
                                 {"data", {{"epoch", m.sync.epoch}, {"headSeq", m.sync.head_seq()}}}}) +
          "\n";
  auto st = m.sync.records.prepare("SELECT object, data FROM canonical_base_entities ORDER BY object, id");
  while (st && st->step().value_or(false)) {
    std::string object = st->column_text(0);
    Json data = json::parse(st->column_text(1)).value_or(Json());
    // A settings record is reduced to its key and value; a missing key becomes "".
    if (object == "user_settings") {
      body += json::write_value(Json{{"type", "settings"},
                                     {"data", {{"key", data.value("key", "")}, {"value", data["value"]}}}}) +
              "\n";
    } else {
      body += json::write_value(Json{{"type", object}, {"data", data}}) + "\n";
    }
  }
  body += json::write_value(Json{{"type", "sync_complete"},
                                 {"data", {{"epoch", m.sync.epoch}, {"headSeq", m.sync.head_seq()}}}}) +
          "\n";
  return body;
}

void install_sync_routes(Server& server) {
  Server* srv = &server;
  server.route("POST", api("/sync/push"), [srv](const Request& r) {
    Model& m = srv->model();
    // Announcements are gathered under the lock and sent only after it is released.
    std::vector<std::string> announce;
    Response response;
    {
      std::lock_guard lk(m.mutex);
      if (!signed_in(m, r)) return unauthorized();
      Json body = r.json();
      Json results = Json::array();
      if (body.contains("transactions") && body["transactions"].is_array()) {
        for (const Json& t : body["transactions"]) {
          const std::string id = t.value("mutationId", "");
          // A mutation id that was already accepted gets its first result again, with the original
          // seq and "alreadyApplied", and no new packet. A retried push therefore changes nothing.
          if (auto done = m.sync.accepted.find(id); done != m.sync.accepted.end()) {
            results.push_back(Json{{"mutationId", id}, {"status", "accepted"}, {"seq", done->second},
                                   {"epoch", m.sync.epoch}, {"alreadyApplied", true}});
            continue;
          }
          // Refusals are checked after acceptances, so an id that was already accepted is never
          // reported as rejected.
          if (auto refused = m.sync.refusals.find(id); refused != m.sync.refusals.end()) {
            Json result{{"mutationId", id}, {"status", "rejected"}};
            if (!refused->second.is_null()) result["error"] = refused->second;
            results.push_back(std::move(result));
            continue;
          }
          // A transaction without "operations" still produces a packet, with an empty changes
          // array.
          Json packet = append_packet_locked(m, t.contains("operations") ? t["operations"] : Json::array(), id);
          if (m.sync.announce)
            announce.push_back(json::write_value(Json{{"type", "sync_packet"}, {"packet", packet}}));
          results.push_back(Json{{"mutationId", id}, {"status", "accepted"}, {"seq", packet["seq"]},
                                 {"epoch", m.sync.epoch}});
        }
      }
      response = Response::json(200, Json{{"results", results}, {"serverTime", m.sync.server_time}});
      // std::exchange resets the delay to 0, so only one push answer waits.
      response.delay = std::exchange(m.sync.push_answer_delay, std::chrono::milliseconds(0));
      // The transactions are already applied and announced at this point; `drop` only makes the
      // transport close the connection without writing the answer.
      if (m.sync.drop_push_after_accept > 0) {
        --m.sync.drop_push_after_accept;
        response.drop = true;
      }
    }
    for (const auto& text : announce) srv->ws_broadcast(text);
    return response;
  });

  server.route("GET", api("/sync/pull"), [srv](const Request& r) {
    Model& m = srv->model();
    std::lock_guard lk(m.mutex);
    if (!signed_in(m, r)) return unauthorized();
    // An absent or different epoch gets resetRequired instead of packets.
    const std::string epoch = query_value(r.query, "epoch").value_or("");
    if (epoch != m.sync.epoch)
      return Response::json(200, Json{{"resetRequired", true}, {"epoch", m.sync.epoch}});
    int64_t after = 0;
    int64_t limit = 1000;
    // std::stoll throws on a value with no leading digits or one out of range; that becomes a 400
    // answer.
    try {
      after = std::stoll(query_value(r.query, "after_seq").value_or("0"));
      limit = std::stoll(query_value(r.query, "limit").value_or("1000"));
    } catch (const std::exception&) {
      return Response::json(400, Json{{"message", "bad query"}});
    }
    Json packets = Json::array();
    const int64_t head = m.sync.head_seq();
    // A negative after_seq is treated as 0. With head 5, after_seq 2 and limit 2, the packets are
    // seqs 3 and 4. The loop stops with seq 5, so hasMore is true.
    int64_t seq = std::max<int64_t>(after, 0) + 1;
    for (; seq <= head && static_cast<int64_t>(packets.size()) < limit; ++seq)
      packets.push_back(m.sync.packets[seq - 1]);
    return Response::json(200, Json{{"epoch", m.sync.epoch},
                                    {"packets", packets},
                                    {"hasMore", seq <= head},
                                    {"headSeq", head},
                                    {"serverTime", m.sync.server_time}});
  });

  server.route("POST", api("/stream-data"), [srv](const Request& r) {
    {
      Model& m = srv->model();
      std::lock_guard lk(m.mutex);
      // The lock is released before snapshot_stream runs, because that function takes the same
      // non-recursive mutex itself.
      if (!signed_in(m, r)) return unauthorized();
    }
    return Response::text(200, snapshot_stream(*srv), "application/x-ndjson");
  });
}

}  // namespace tavrenlok::fake_cloud
