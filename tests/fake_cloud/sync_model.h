// The fake service's change log: its epoch, its packets (sequence number =
// position + 1), the mutations it has accepted, the refusals a test has
// arranged, and its own copy of the records (the packets' changes applied
// in order, by the same operation code the program uses). Part of Model;
// touch it under Model::mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"

namespace tavrenlok::fake_cloud {

struct SyncModel {
  SyncModel();

  std::string epoch = "epoch-1";
  std::vector<json::Json> packets;
  std::map<std::string, int64_t> accepted;  // mutation id -> its packet's seq
  // Mutations to refuse: the "error" member of the result, or null for a
  // result without one. Kept until the test removes them.
  std::map<std::string, json::Json> refusals;
  // The next N pushes are applied, then their connection drops unanswered.
  int drop_push_after_accept = 0;
  // The next push is applied, then its answer waits this long (a client
  // may end meanwhile).
  std::chrono::milliseconds push_answer_delay{0};
  // Accepted packets are announced over the websocket.
  bool announce = true;
  std::string server_time = "2026-01-01T00:00:00.000Z";
  // The service's records (table canonical_base_entities).
  sqlite::Database records;

  int64_t head_seq() const { return static_cast<int64_t>(packets.size()); }
};

}  // namespace tavrenlok::fake_cloud
