// Outbox replay and the two live-table rebuilds, including the randomized
// proof that the keyed rebuild gives the full rebuild's table.
#include "mutations/outbox_replay.h"

#include <gtest/gtest.h>

#include <random>

#include "mutations/operations.h"
#include "mutations/test_library.h"

namespace tavrenlok::mutations {
namespace {

using json::Json;
using fixture::count;
using fixture::j;
using fixture::row_data;
using fixture::seed_both;
using fixture::table_rows;
using fixture::text_of;

// ASSERT_* in a void helper ends only the helper, not the calling test. The timestamps are fixed
// at 1 because no test reads them.
void add_outbox_row(sqlite::Database& db, const std::string& id, int64_t seq,
                    const std::string& operations, const char* status = "pending") {
  auto st = db.prepare(
      "INSERT INTO mutation_outbox(mutation_id,client_seq,operations,status,retry_count,"
      "created_at,updated_at) VALUES (?1,?2,?3,?4,0,1,1)");
  ASSERT_TRUE(st.has_value());
  st->bind(1, id).bind(2, seq).bind(3, operations).bind(4, status);
  ASSERT_TRUE(st->run().has_value());
}

// The rows are inserted out of sequence order on purpose. Replay must apply m1 and then m2, giving
// n 2 with a 1 kept. m3 patches the absent "gone", which is skipped without marking the row, so
// the only "error" row is m2, which was inserted that way.
TEST(OutboxReplay, EveryRowInSequenceOrderWhateverItsStatus) {
  auto db = fixture::open_memory_library();
  seed_both(db, "tags", j(R"({"_id":"t","n":0})"));
  add_outbox_row(db, "m2", 2, R"([{"kind":"patch","object":"tags","ids":["t"],"patch":{"n":2}}])",
                 "error");
  add_outbox_row(db, "m1", 1, R"([{"kind":"patch","object":"tags","ids":["t"],"patch":{"n":1,"a":1}}])",
                 "in-flight");
  add_outbox_row(db, "m3", 3, R"([{"kind":"patch","object":"tags","ids":["gone"],"patch":{"n":3}}])",
                 "awaiting-packet");
  // Making only the live copy stale shows that the rebuild restores live from the confirmed copy
  // and leaves the confirmed copy unchanged.
  ASSERT_TRUE(db.exec("UPDATE canonical_entities SET data='{\"_id\":\"t\",\"stale\":1}'").has_value());
  ASSERT_TRUE(rebuild_live_from_base(db).has_value());
  EXPECT_EQ(*row_data(db, RecordTable::Live, "tags", "t"), j(R"({"_id":"t","n":2,"a":1})"));
  EXPECT_EQ(*row_data(db, RecordTable::Base, "tags", "t"), j(R"({"_id":"t","n":0})"));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM mutation_outbox"), 3);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM mutation_outbox WHERE status='error'"), 1);
}

// The expected result n 3 without "half" shows that the half-applied row was undone, not merely
// stopped partway.
TEST(OutboxReplay, ABadRowIsUndoneMarkedAndSkipped) {
  auto db = fixture::open_memory_library();
  seed_both(db, "tags", j(R"({"_id":"t","n":0})"));
  add_outbox_row(db, "unreadable", 1, "[{not json");
  // Its first operation applies, its second fails: neither may stay.
  add_outbox_row(db, "half", 2,
                 R"([{"kind":"patch","object":"tags","ids":["t"],"patch":{"half":true}},
                     {"kind":"frob","object":"tags"}])");
  add_outbox_row(db, "good", 3, R"([{"kind":"patch","object":"tags","ids":["t"],"patch":{"n":3}}])");
  ASSERT_TRUE(rebuild_live_from_base(db).has_value());
  EXPECT_EQ(*row_data(db, RecordTable::Live, "tags", "t"), j(R"({"_id":"t","n":3})"));
  EXPECT_EQ(text_of(db, "SELECT status||'|'||error_message FROM mutation_outbox "
                        "WHERE mutation_id='half'"),
            "error|Unsupported operation kind: frob");
  EXPECT_EQ(text_of(db, "SELECT status FROM mutation_outbox WHERE mutation_id='unreadable'"),
            "error");
  EXPECT_EQ(text_of(db, "SELECT status FROM mutation_outbox WHERE mutation_id='good'"), "pending");
  // The keyed rebuild skips them alike.
  auto changed = rebuild_live_records(db, {{"tags", "t"}});
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(changed->empty());
  EXPECT_EQ(*row_data(db, RecordTable::Live, "tags", "t"), j(R"({"_id":"t","n":3})"));
}

// The patch of "row" writes the key "data", which lies outside the scope {tags/row}. Each keyed
// rebuild here therefore has to take the full-rebuild path.
TEST(OutboxReplay, KeyedRebuildFallsBackWhenARowWritesOutsideItsKeys) {
  auto db = fixture::open_memory_library();
  // Stored data naming another id than its row: a patch of "row" writes "data".
  for (const char* table : {"canonical_entities", "canonical_base_entities"}) {
    ASSERT_TRUE(db.exec(std::string("INSERT INTO ") + table +
                        "(object,id,data) VALUES ('tags','row','{\"_id\":\"data\"}')")
                    .has_value());
  }
  add_outbox_row(db, "m", 1, R"([{"kind":"patch","object":"tags","ids":["row"],"patch":{"v":1}}])");
  ASSERT_TRUE(replay_outbox(db).has_value());
  const auto live_before = table_rows(db, RecordTable::Live);
  // Nothing changed since replay_outbox, so the fallback must still leave the table as it was and
  // report nothing.
  auto changed = rebuild_live_records(db, {});
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(changed->empty());
  EXPECT_EQ(table_rows(db, RecordTable::Live), live_before);
  // The confirmed copy of "row" changes: only the full rebuild sees that the
  // patch now writes other data into "data".
  ASSERT_TRUE(db.exec("UPDATE canonical_base_entities SET data='{\"_id\":\"data\",\"w\":2}'")
                  .has_value());
  changed = rebuild_live_records(db, {{"tags", "row"}});
  ASSERT_TRUE(changed.has_value());
  // Two keys change. "row" is reset to its new confirmed data, and its previous data is reported.
  // "data" now receives the merged w 2, and its previous data, v 1 only, is reported.
  ASSERT_EQ(changed->size(), 2u);
  EXPECT_EQ(changed->at({"tags", "data"}), R"({"_id":"data","v":1})");
  EXPECT_EQ(changed->at({"tags", "row"}), R"({"_id":"data"})");
  EXPECT_EQ(*row_data(db, RecordTable::Live, "tags", "data"), j(R"({"_id":"data","v":1,"w":2})"));
}

// Random histories of local changes, confirmations, refusals and server
// packets: after each step the keyed rebuild must leave exactly the live
// table the full rebuild gives, and report exactly the rows it changed.
class RebuildEquivalence : public ::testing::TestWithParam<uint32_t> {
 protected:
  // The test parameter seeds the generator, so each seed replays the same history and a failing
  // step can be reproduced.
  std::mt19937 rng{GetParam()};
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

  Json random_value() {
    switch (pick(5)) {
      case 0: return pick(10);
      case 1: return std::string("v") + std::to_string(pick(5));
      case 2: return nullptr;
      case 3: return Json::array({pick(3)});
      default: return Json::object({{"x", pick(3)}});
    }
  }
  // Ids r0 to r5 match the seeded rows, so many operations hit existing records.
  std::string random_id() { return std::string("r") + std::to_string(pick(6)); }
  // Each object has odds of one in three: pick(3)==0 gives 1/3 highlights, and the remaining 2/3
  // split evenly between tags and bookmarks. No highlights rows are seeded.
  const char* random_object() { return pick(3) == 0 ? "highlights" : (pick(2) ? "tags" : "bookmarks"); }

  Json random_op() {
    // Cases 5 and 6 both fall to the default, so a plain patch has odds of 2/7 and every other
    // kind 1/7.
    switch (pick(7)) {
      case 0: {
        Json rec = {{"_id", random_id()}, {"title", random_value()}, {"m", random_value()}};
        return {{"kind", pick(2) ? "create" : "upsert"}, {"object", random_object()},
                {"records", Json::array({rec})}};
      }
      case 1:
        return {{"kind", "delete"}, {"object", random_object()}, {"ids", {random_id(), random_id()}}};
      case 2:
        return {{"kind", "setting"}, {"key", std::string("k") + std::to_string(pick(3))},
                {"value", random_value()}};
      case 3: {
        Json patch = {{"title", random_value()}};
        if (pick(3) == 0)
          patch["arrayOperation"] = {{"field", "tags"}, {"action", pick(2) ? "add" : "remove"},
                                     {"values", {pick(3)}}};
        return {{"kind", "patchEach"}, {"object", random_object()},
                {"items", Json::array({{{"id", random_id()}, {"patch", patch}}})}};
      }
      case 4:
        return {{"kind", "permanentDelete"},
                {"changes", Json::array({{{"kind", "delete"}, {"object", "tags"}, {"ids", {random_id()}}}})}};
      default:
        return {{"kind", "patch"}, {"object", random_object()}, {"ids", {random_id(), random_id()}},
                {"patch", {{"m", random_value()}, {"n", pick(4)}}}};
    }
  }
  Json random_list() {
    Json ops = Json::array();
    // The loop runs pick(3)+1 times, so a list has one to three operations.
    for (int i = pick(3); i >= 0; --i) ops.push_back(random_op());
    return ops;
  }

  // Applies `ops` to `table` inside a savepoint; a failing list leaves no trace.
  std::optional<KeySet> try_apply(sqlite::Database& db, RecordTable table, const Json& ops) {
    EXPECT_TRUE(db.exec("SAVEPOINT step").has_value());
    auto keys = apply_operations(db, table, ops, false);
    if (!keys) {
      EXPECT_TRUE(db.exec("ROLLBACK TO step").has_value());
      EXPECT_TRUE(db.exec("RELEASE step").has_value());
      return std::nullopt;
    }
    EXPECT_TRUE(db.exec("RELEASE step").has_value());
    return *keys;
  }
};

TEST_P(RebuildEquivalence, KeyedRebuildEqualsFullRebuild) {
  auto db = fixture::open_memory_library();
  // Every seeded record exists in both tables, so the live and confirmed copies start equal.
  for (int i = 0; i < 6; ++i) {
    seed_both(db, "tags", Json{{"_id", "r" + std::to_string(i)}, {"title", "t"}, {"tags", {1}}});
    seed_both(db, "bookmarks", Json{{"_id", "r" + std::to_string(i)}, {"title", "b"}});
  }
  // This list mirrors the outbox in client order, so confirmations can take the oldest entry.
  std::vector<std::pair<std::string, Json>> outbox;  // mutation id, operations
  int64_t seq = 0;
  int checked_changes = 0;

  for (int step = 0; step < 150; ++step) {
    KeySet dirty;
    // Actions 0-3 make a local change, 4-5 confirm, 6 refuses, 7-8 apply another device's change,
    // and 9 adds a corrupt row. With an empty outbox, actions 4-6 fall through to another device's
    // change.
    const int action = pick(10);
    if (action < 4) {
      // A local change: applied to the live records with its outbox row.
      Json ops = random_list();
      // A list that fails is dropped whole and gets no outbox row, as if the change had never been
      // made.
      if (!try_apply(db, RecordTable::Live, ops)) continue;
      const std::string id = "m" + std::to_string(++seq);
      // The status is random because replay and the rebuilds apply rows in every state alike.
      add_outbox_row(db, id, seq, json::write_value(ops), pick(2) ? "pending" : "awaiting-packet");
      outbox.emplace_back(id, ops);
      continue;
    } else if (action < 6 && !outbox.empty()) {
      // The service confirms the oldest change (sometimes rewritten).
      const std::string id = outbox.front().first;
      const Json local = outbox.front().second;
      outbox.erase(outbox.begin());
      // One confirmation in four replaces the change with a different list, as when the service
      // rewrites it.
      Json confirmed = pick(4) == 0 ? random_list() : local;
      if (auto keys = try_apply(db, RecordTable::Base, confirmed)) dirty.insert(keys->begin(), keys->end());
      // The confirmed row's own keys are dirty too: its effect now comes
      // from the confirmed copy instead of the replay.
      if (auto own = collect_operation_keys(local)) dirty.insert(own->begin(), own->end());
      ASSERT_TRUE(db.exec("DELETE FROM mutation_outbox WHERE mutation_id='" + id + "'").has_value());
    } else if (action < 7 && !outbox.empty()) {
      // The service refuses a change for good.
      const size_t at = static_cast<size_t>(pick(static_cast<int>(outbox.size())));
      auto [id, ops] = outbox[at];
      outbox.erase(outbox.begin() + static_cast<long>(at));
      // A refused change's effect must leave the live table, so all of its keys are dirty.
      dirty = collect_operation_keys(ops).value();
      ASSERT_TRUE(db.exec("DELETE FROM mutation_outbox WHERE mutation_id='" + id + "'").has_value());
    } else if (action < 9) {
      // Another device's change arrives.
      Json ops = random_list();
      auto keys = try_apply(db, RecordTable::Base, ops);
      if (!keys) continue;
      dirty = *keys;
    } else {
      // A corrupt row joins the outbox; replay must pass over it.
      ++seq;
      add_outbox_row(db, "bad" + std::to_string(seq), seq,
                     pick(2) ? "{broken" : R"([{"kind":"frob","object":"tags"}])");
      // A corrupt row skips the comparison for this step. It is exercised when later rebuilds
      // replay and mark it.
      continue;
    }

    // Both rebuilds from the same state.
    ASSERT_TRUE(db.exec("SAVEPOINT compare").has_value());
    const auto live_before = table_rows(db, RecordTable::Live);
    auto changed = rebuild_live_records(db, dirty);
    ASSERT_TRUE(changed.has_value()) << changed.error().text();
    const auto keyed = table_rows(db, RecordTable::Live);
    ASSERT_TRUE(db.exec("ROLLBACK TO compare").has_value());
    ASSERT_TRUE(rebuild_live_from_base(db).has_value());
    const auto full = table_rows(db, RecordTable::Live);
    ASSERT_TRUE(db.exec("RELEASE compare").has_value());
    ASSERT_EQ(keyed, full) << "step " << step;

    // The reported keys are exactly the rows that differ.
    std::set<std::string> before_set(live_before.begin(), live_before.end());
    std::set<std::string> after_set(full.begin(), full.end());
    KeySet differing;
    // The code assumes each table_rows entry joins its columns with '\x1f', with object, id and
    // data first. column(row, 2) returns the data text.
    auto column = [](const std::string& row, int n) {
      size_t start = 0;
      for (int i = 0; i < n; ++i) start = row.find('\x1f', start) + 1;
      return row.substr(start, row.find('\x1f', start) - start);
    };
    auto key_of = [&](const std::string& row) { return EntityKey{column(row, 0), column(row, 1)}; };
    // The symmetric difference of the before and after row texts gives every key whose row
    // appeared, vanished or changed in any column.
    for (const auto& r : live_before) if (!after_set.count(r)) differing.insert(key_of(r));
    for (const auto& r : full) if (!before_set.count(r)) differing.insert(key_of(r));
    KeySet reported;
    for (const auto& [key, previous] : *changed) {
      reported.insert(key);
      // The previous data is the row's data before the rebuild.
      std::optional<std::string> expected_previous;
      for (const auto& r : live_before) {
        // expected_previous stays empty when the key had no live row before, matching a reported
        // row that was added.
        if (key_of(r) == key) expected_previous = column(r, 2);
      }
      EXPECT_EQ(previous, expected_previous) << key.object << "/" << key.id;
    }
    EXPECT_EQ(reported, differing) << "step " << step;
    checked_changes += static_cast<int>(differing.size());
  }
  // This check fails a seed whose history never changed any row, so a run that compared only
  // unchanged tables cannot pass.
  EXPECT_GT(checked_changes, 0);
}

// Eight fixed seeds each run a 150-step history.
INSTANTIATE_TEST_SUITE_P(Seeds, RebuildEquivalence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
}  // namespace tavrenlok::mutations
