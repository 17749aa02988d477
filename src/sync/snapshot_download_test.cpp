// The snapshot download: line parsing rules, staging in batches with
// progress events, the completion rule, and the service's refusals.
#include "sync/snapshot_download.h"

#include <gtest/gtest.h>

#include "support/library_generator.h"
#include "sync/snapshot_line_fast.h"
#include "sync/sync_test_support.h"

namespace tavrenlok::sync {
namespace {

using namespace mutations;

using fake_cloud::Response;
using json::Json;

// Nine lines give five rows: the unknown type, the array line and the blank line add nothing, and
// sync_complete without data keeps the epoch and head sequence from sync_meta while still setting
// complete.
TEST(ParseSnapshotLine, RowsFromEachKindOfLine) {
  SnapshotState s;
  const char* lines[] = {
      R"({"type":"sync_meta","data":{"epoch":"E1","headSeq":7}})",
      R"({"type":"settings","data":{"settings":{"theme":"dark","userId":"u","lang":"de"}}})",
      R"({"type":"user_settings","data":{"key":"k","value":[1]}})",
      R"({"type":"highlights","data":{"_id":"h1","text":"abc"}})",
      R"({"type":"bookmarks","data":{"id":"b1","title":"T","note":["x"],"url":"https://a","z":1,"a":2}})",
      R"({"type":"unknown","data":{"_id":"x"}})",
      R"([1,2])",
      "   ",
      R"({"type":"sync_complete"})",
  };
  for (const char* l : lines) ASSERT_TRUE(parse_snapshot_line(l, s)) << l;
  EXPECT_EQ(s.epoch, "E1");
  EXPECT_EQ(s.head_sequence, 7);
  EXPECT_TRUE(s.complete);
  ASSERT_EQ(s.batch.size(), 5u);
  // "lang" comes before "theme" even though theme is first in the input, and "userId" is dropped
  // by kSkippedSettings. The settings map is read in the order the Json object keeps, which these
  // rows show to be sorted by key.
  EXPECT_EQ(s.batch[0].id, "lang");
  EXPECT_EQ(s.batch[0].data, R"({"_id":"lang","key":"lang","value":"de"})");
  EXPECT_EQ(s.batch[1].id, "theme");
  EXPECT_EQ(s.batch[2].data, R"({"_id":"k","key":"k","value":[1]})");
  // A highlight is stored as a bookmarks row. Its title and description come from "text", and
  // objectType and type are added before the data is written.
  const CanonicalRow& h = s.batch[3];
  EXPECT_EQ(h.object, "bookmarks");
  EXPECT_EQ(h.title, "abc");
  EXPECT_EQ(h.description, "abc");
  EXPECT_EQ(h.data,
            R"({"_id":"h1","description":"abc","objectType":"highlight","text":"abc","title":"abc","type":"highlight"})");
  const CanonicalRow& b = s.batch[4];
  EXPECT_EQ(b.id, "b1");
  // A note that is not a string is stored as its JSON text. The data is written again with its
  // keys sorted, so "z":1,"a":2 ends up as "a":2 … "z":1.
  EXPECT_EQ(b.note, R"(["x"])");
  EXPECT_EQ(b.url, "https://a");
  EXPECT_EQ(b.data, R"({"a":2,"id":"b1","note":["x"],"title":"T","url":"https://a","z":1})");
}

// The second case fails even though "id" is a good string: record_row picks "_id" first whenever
// it is present and never falls back. The error names the line's type, so a highlight reports
// "highlights" and not "bookmarks".
TEST(ParseSnapshotLine, Failures) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"tags","data":"t"})", "Snapshot tags record is missing an id"},
      {R"({"type":"bookmarks","data":{"_id":5,"id":"b1"}})", "Snapshot bookmarks record is missing an id"},
      {R"({"type":"highlights","data":{"text":"x"}})", "Snapshot highlights record is missing an id"},
  };
  for (const auto& [line, text] : cases) {
    SnapshotState s;
    auto r = parse_snapshot_line(line, s);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().text(), text);
  }
  SnapshotState s;
  auto bad = parse_snapshot_line("{nope", s);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("Invalid snapshot line: "));
  // 600 nested arrays are past the nesting depth the header allows, so the line must be refused.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  EXPECT_FALSE(parse_snapshot_line(deep, s));
}

// Compares parse_snapshot_line (fast read first) with the full reader alone:
// the same status, the same rows and markers.
void expect_same_as_full(std::string_view line, bool fast_expected) {
  // probe only records whether the fast reader takes the line, because that reader writes into the
  // state it is given. The fast state goes through parse_snapshot_line, and the full state skips
  // the fast read entirely.
  SnapshotState fast, full;
  SnapshotState probe;
  EXPECT_EQ(read_snapshot_record_fast(line, probe), fast_expected) << line;
  const Status a = parse_snapshot_line(line, fast);
  const Status b = parse_snapshot_line_full(line, full);
  ASSERT_EQ(a.has_value(), b.has_value()) << line;
  if (!a) {
    EXPECT_EQ(a.error().text(), b.error().text()) << line;
  }
  EXPECT_EQ(fast.batch, full.batch) << line;
  EXPECT_EQ(fast.epoch, full.epoch);
  EXPECT_EQ(fast.head_sequence, full.head_sequence);
  EXPECT_EQ(fast.complete, full.complete);
}

TEST(ParseSnapshotLine, FastReadStoresWhatTheFullReaderStores) {
  // The flag says whether the fast reader must take the line. Lines marked false must still end,
  // through the full reader, with the same status, rows and markers.
  const std::pair<std::string, bool> cases[] = {
      {R"({"type":"bookmarks","data":{"_id":"b1","a":[1,-2,{"x":null}],"note":{"k":true},"title":"T","url":"u"}})", true},
      {" {\"type\" : \"tags\" ,\"data\":{\"_id\":\"t\",\"name\":\"\xc3\xa9t\xc3\xa9\"}}\r", true},
      {R"({"data":{"id":"c1","note":null,"title":5},"type":"collections","x":[true,{}]})", true},
      {R"({"data":{"id":"c1"},"type":"collections","x":1.5})", false},
      // White space inside data, members out of order or repeated.
      {R"({"type":"tags","data":{"_id":"t", "a":1}})", false},
      {R"({"type":"tags","data":{"b":1,"_id":"t"}})", false},
      {R"({"type":"tags","data":{"_id":"t","_id":"u"}})", false},
      {R"({"type":"tags","data":{"_id":"t","o":{"b":1,"a":2}}})", false},
      // Forms the writer would change: escapes, fractions, exponents, long
      // integers, minus zero.
      {R"({"type":"tags","data":{"_id":"t","n":"a\"b"}})", false},
      {R"({"type":"tags","data":{"_id":"t","n":"\u00e9"}})", false},
      {R"({"type":"tags","data":{"_id":"t","n":1.0}})", false},
      {R"({"type":"tags","data":{"_id":"t","n":1e2}})", false},
      {R"({"type":"tags","data":{"_id":"t","n":12345678901234567890}})", false},
      {R"({"type":"tags","data":{"_id":"t","n":-0}})", false},
      // Lines the full reader adjusts, ignores or refuses.
      {R"({"type":"highlights","data":{"_id":"h","text":"x"}})", false},
      {R"({"type":"settings","data":{"key":"k","value":1}})", false},
      {R"({"type":"sync_meta","data":{"epoch":"E","headSeq":2}})", false},
      {R"({"type":"unknown","data":{"_id":"x"}})", false},
      {R"({"type":7,"data":{"_id":"x"}})", false},
      {R"({"type":"tags","type":"bookmarks","data":{"_id":"x"}})", false},
      {R"({"type":"tags","data":{"_id":"x"},"data":{"_id":"y"}})", false},
      {R"({"type":"tags","data":"t"})", false},
      {R"({"type":"tags","data":{"_id":5,"id":"b1"}})", false},
      {R"({"type":"tags","data":{"name":"n"}})", false},
      {R"({"type":"tags","data":{"_id":"t"}} x)", false},
      {R"({"type":"tags","data":{"_id":"t","n":01}})", false},
      {"{\"type\":\"tags\",\"data\":{\"_id\":\"t\",\"n\":\"a\tb\"}}", false},
      {"{\"type\":\"tags\",\"data\":{\"_id\":\"t\",\"n\":\"\xc3\x28\"}}", false},
      {"{\"type\":\"tags\",\"data\":{\"_id\":\"t\",\"n\":\"\xed\xa0\x80\"}}", false},
      {R"({"type":"tags","data":{"_id":"t","n":[1,]}})", false},
      {R"({"type":"tags","data":{"_id":"t","n":tru}})", false},
      {"", false},
  };
  for (const auto& [line, fast] : cases) expect_same_as_full(line, fast);

  // Deep nesting inside data must make the fast reader decline and still fail the same way in the
  // full reader.
  std::string deep = R"({"type":"tags","data":{"_id":"t","n":)";
  deep += std::string(600, '[') + std::string(600, ']') + "}}";
  expect_same_as_full(deep, false);
}

// Each generated row is rebuilt as a record line. user_settings rows are skipped, because such
// lines go through settings_rows and not record_row.
TEST(ParseSnapshotLine, FastReadOnAGeneratedLibrary) {
  std::size_t taken = 0;
  for (const auto& row : bench::generate_library({3000, 11})) {
    if (row.object == "user_settings") continue;
    const std::string line = R"({"type":")" + row.object + R"(","data":)" + row.data + "}";
    SnapshotState probe;
    const bool fast = read_snapshot_record_fast(line, probe);
    // taken counts the lines the fast reader accepted; the check after the loop expects most of
    // the generated rows to be among them.
    taken += fast;
    expect_same_as_full(line, fast);
  }
  // The generator writes its rows in the stored form.
  EXPECT_GT(taken, 2000u);
}

class SnapshotTest : public fixture::SyncTest {
 protected:
  Result<json::JsonText> download() {
    return run(refresh_read_snapshot(*auth, db(), &windows));
  }
  // The answer is a 200 with an NDJSON body for the next stream-data request; chunk is passed on
  // as the response's chunk_size.
  void serve(std::string body, std::size_t chunk = 0) {
    Response r = Response::text(200, std::move(body), "application/x-ndjson");
    r.chunk_size = chunk;
    server.script("POST", "/api/stream-data", r);
  }
  // Progress payloads come back in the order they were emitted, across every download this fixture
  // has run.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : windows.events())
      if (e.event == "cloud-read-progress") out.push_back(e.payload);
    return out;
  }
  // The connection settings a download changes while it runs.
  std::string connection_settings() {
    // The check compares cache_size and wal_autocheckpoint before and after a run, to show that
    // DownloadSettings puts both back.
    return std::to_string(count_sql("PRAGMA cache_size")) + "/" + std::to_string(count_sql("PRAGMA wal_autocheckpoint"));
  }
  platform::memory::MemoryWindowShell windows;
};

// Lines end in CRLF and on_chunk splits only on LF, so each line keeps a trailing CR, which the
// parsers must accept as white space.
std::string tag_lines(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) body += R"({"type":"tags","data":{"_id":"t)" + std::to_string(i) + R"("}})" "\r\n";
  return body;
}

// With 37-byte chunks, lines and CRLF pairs are split across chunks. The last line has no LF, so
// it stays in the buffer until after the transfer, and its headSeq 4 replaces the 3 from
// sync_meta.
TEST_F(SnapshotTest, StagesInBatchesAndPromotes) {
  // Small chunks split lines, CRLF pairs and the last line has no LF.
  serve(R"({"type":"sync_meta","data":{"epoch":"E9","headSeq":3}})" "\n" + tag_lines(250) +
            R"({"type":"sync_complete","data":{"epoch":"E9","headSeq":4}})",
        37);
  const std::string settings = connection_settings();
  auto r = download();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(connection_settings(), settings);
  auto reply = json::parse(r->text).value();
  EXPECT_EQ(reply["imported"], 250);
  EXPECT_EQ(reply["epoch"], "E9");
  EXPECT_EQ(reply["headSequence"], 4);
  EXPECT_TRUE(r->text.starts_with(R"({"imported":250,"epoch":"E9","headSequence":4,"manifest":)"));
  // 250 rows make two full batches, reported at 100 and 200. write_last writes and counts the last
  // 50 but sends no event, so imported is 250 with only two events.
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"imported":100})", R"({"imported":200})"}));
  EXPECT_EQ(windows.events().back().event, "cloud-read-complete");
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities WHERE object='tags'"), 250);
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging"), 0);
  EXPECT_EQ(metadata("sync_epoch"), "E9");
  EXPECT_EQ(metadata("last_applied_sync_id"), "4");
  EXPECT_EQ(server.requests("POST", "/api/stream-data").at(0).header("accept"), "application/x-ndjson");
  // The lock can be taken again here, which shows the download released the sync lock when it
  // returned.
  EXPECT_TRUE(db().sync_lock.try_lock().has_value());
}

// The expected events are one per full batch of 100, each giving the running count.
std::vector<std::string> progress_up_to(int rows) {
  std::vector<std::string> out;
  for (int n = 100; n <= rows; n += 100) out.push_back(R"({"imported":)" + std::to_string(n) + "}");
  return out;
}

// In 2450 rows there are 24 full batches. The 20th brings the held rows to kStagingGroupRows and
// writes one transaction; the other four wait for the time limit or the end of the stream.
// Grouping must not change the events: 100 through 2400, in order.
TEST_F(SnapshotTest, ManyBatchesReportEveryHundredRowsInOrder) {
  serve(tag_lines(2450) + R"({"type":"sync_complete","data":{"epoch":"E","headSeq":1}})", 4096);
  auto r = download();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->text.starts_with(R"({"imported":2450,)"));
  EXPECT_EQ(progress(), progress_up_to(2400));
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities WHERE object='tags'"), 2450);
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_base_entities WHERE object='tags'"), 2450);
}

// A stream that fails part way leaves the batches finished before the fault
// staged and reported, and the library as it was.
TEST_F(SnapshotTest, AFailedStreamKeepsTheFinishedBatchesStagedAndTheLibraryAsItWas) {
  seed_records("tags", {R"({"_id":"old"})"});
  // After 250 good lines, two batches are held and 50 rows sit in the open batch. The bad line
  // goes through stop, which writes the held batches first, so 200 rows are staged and reported
  // and the 50 are dropped.
  Response bad_line = Response::text(200, tag_lines(250) + "{nope\n" + tag_lines(10), "application/x-ndjson");
  Response cut = Response::text(200, tag_lines(260), "application/x-ndjson");
  // The cut falls 7 bytes into the 251st line, so it ends the same way as the bad line: 200 rows
  // staged, 50 lost.
  cut.cut_after = tag_lines(250).size() + 7;
  const std::string settings = connection_settings();
  for (const Response& answer : {bad_line, cut}) {
    // Events pile up over both runs, so only the ones this run added are compared.
    const std::size_t before = progress().size();
    server.script("POST", "/api/stream-data", answer);
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text().empty());
    const auto events = progress();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
              progress_up_to(200));
    // Nothing clears the staging rows after a stream failure; only the next download's on_head
    // clears them.
    EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging"), 200);
    EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities"), 1);
    EXPECT_TRUE(live("tags", "old").has_value());
    EXPECT_EQ(metadata("sync_epoch"), std::nullopt);
    EXPECT_EQ(connection_settings(), settings);
  }
}

// A staging write that fails (here a refusal on the 150th row) ends the
// download with its error and changes neither copy; the next download
// starts from an empty staging table.
TEST_F(SnapshotTest, AFailedStagingWriteChangesNothingAndTheNextDownloadStartsClean) {
  seed_records("tags", {R"({"_id":"old"})"});
  with_conn([](sqlite::Database& c) {
    // t149 is the 150th row, in the second batch. The abort rolls back whatever transaction
    // carries it, so that row is never staged and its batch is never reported.
    ASSERT_TRUE(c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.canonical_entities_staging "
                       "WHEN NEW.id = 't149' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END")
                    .has_value());
  });
  const std::string body = tag_lines(250) + R"({"type":"sync_complete","data":{"epoch":"E","headSeq":1}})";
  serve(body);
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk trouble");
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging WHERE id = 't149'"), 0);
  for (const char* table : {"canonical_entities", "canonical_base_entities"})
    EXPECT_EQ(text_sql(std::string("SELECT group_concat(id) FROM ") + table), "old");
  EXPECT_EQ(metadata("sync_epoch"), std::nullopt);
  for (const auto& e : windows.events()) EXPECT_NE(e.event, "cloud-read-complete");

  // With the trigger gone, on_head empties staging before the new rows arrive. Promotion then
  // replaces the live copy, so "old" disappears and 250 rows remain.
  with_conn([](sqlite::Database& c) { ASSERT_TRUE(c.exec("DROP TRIGGER temp.refuse").has_value()); });
  serve(body);
  r = download();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities"), 250);
  EXPECT_FALSE(live("tags", "old").has_value());
  EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging"), 0);
}

TEST_F(SnapshotTest, WithoutAnAuthoritativeMarkerNothingChanges) {
  seed_records("tags", {R"({"_id":"old"})"});
  // The three bodies lack, in turn, the completion marker, a non-empty epoch, and a headSeq, which
  // leaves head_sequence at -1. Each must clear staging and leave "old" live.
  const std::string cases[] = {
      R"({"type":"sync_meta","data":{"epoch":"E","headSeq":1}})" "\n" + tag_lines(3),
      tag_lines(3) + R"({"type":"sync_complete","data":{"epoch":"","headSeq":1}})",
      tag_lines(3) + R"({"type":"sync_complete","data":{"epoch":"E"}})",
  };
  for (const auto& body : cases) {
    serve(body);
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Snapshot ended without an authoritative completion marker");
    EXPECT_EQ(count_sql("SELECT COUNT(*) FROM canonical_entities_staging"), 0);
    EXPECT_TRUE(live("tags", "old").has_value());
  }
}

TEST_F(SnapshotTest, RefusalsAndCutStreams) {
  // A non-2xx status makes on_head return false before staging is cleared, and the command reports
  // the status text.
  server.script("POST", "/api/stream-data", Response::json(500, Json::object()));
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Snapshot request failed: 500 Internal Server Error");

  Response cut = Response::text(200, tag_lines(50), "application/x-ndjson");
  // 300 bytes is less than 100 tag lines, so no batch fills and nothing is staged before the cut
  // ends the download.
  cut.cut_after = 300;
  server.script("POST", "/api/stream-data", cut);
  r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(metadata("sync_epoch"), std::nullopt);

  // A 401 clears the rejected session, so no token is left afterwards.
  server.script("POST", "/api/stream-data", Response::json(401, Json::object()));
  r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "AUTH_REQUIRED");
  EXPECT_FALSE(auth->current_session_token()->has_value());
}

}  // namespace
}  // namespace tavrenlok::sync
