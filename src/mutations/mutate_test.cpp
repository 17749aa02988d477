// The mutate and mutate_bulk commands: request translation, error texts,
// the composer event and the bulk selection.
#include "mutations/mutate.h"

#include <gtest/gtest.h>

#include "platform/memory/memory_platform.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;

// Parses strictly and returns the decode result, so a test can inspect either the request or its
// error text.
Result<MutationRequest> request(const char* text) {
  auto doc = json::parse_strict(text);
  EXPECT_TRUE(doc.has_value());
  return MutationRequest::decode(*doc, doc->value);
}
Result<BulkMutationRequest> bulk_request(const char* text) {
  auto doc = json::parse_strict(text);
  EXPECT_TRUE(doc.has_value());
  return BulkMutationRequest::decode(*doc, doc->value);
}

class Mutate : public fixture::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Registers the windows that the composer test sends to or sends from.
    for (const char* label : {"main", "launcher", "composer-note", "composer-task"}) windows.add_window(label);
    // Three bookmark records give the update, delete and existence checks something to find.
    seed_records("bookmarks", {R"({"_id":"b1","title":"One","tags":["x","y"]})",
                               R"({"_id":"b2","title":"Two"})", R"({"_id":"b3","title":"Three"})"});
  }
  // The operations the request queued, or its error text.
  std::string outcome_of(const char* req, const char* window = "main") {
    auto r = request(req);
    if (!r) return "decode: " + r.error().text();
    // The row count taken before the call lets a failure be checked for leaving no outbox row
    // behind.
    const int64_t rows = count_sql("SELECT COUNT(*) FROM mutation_outbox");
    auto reply = mutate(db(), window, *r, windows);
    if (!reply) {
      EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), rows) << req;
      return reply.error().text();
    }
    // The newest row by client_seq holds this request's operations. The expected texts list
    // members alphabetically, which is how they appear in the stored text.
    return text_sql("SELECT operations FROM mutation_outbox ORDER BY client_seq DESC LIMIT 1");
  }
  platform::memory::MemoryWindowShell windows;
};

// Each case runs through mutate from the "main" window, so no composer event is involved. Notable
// cases: highlights ids are checked against bookmark rows, "b2" exists as a highlight target, and
// a capitalized "Bookmarks" is an unsupported object.
TEST_F(Mutate, RequestsBecomeOneOperation) {
  struct Case {
    const char* request;
    const char* result;
  } cases[] = {
      // Settings ignore the operation; a missing value is null.
      {R"({"object":"settings","operation":"delete","data":{"key":"theme"}})",
       R"([{"key":"theme","kind":"setting","value":null}])"},
      {R"({"object":"user_settings","operation":"whatever","data":{"key":"k","value":{"a":1}}})",
       R"([{"key":"k","kind":"setting","value":{"a":1}}])"},
      {R"({"object":"settings","operation":"update","data":{"value":1}})",
       "Settings mutation requires a key"},
      {R"({"object":"settings","operation":"update","data":{"key":5}})",
       "Settings mutation requires a key"},
      {R"({"object":"settings","operation":"update","data":null})", "Settings mutation requires a key"},
      {R"({"object":"settings","operation":"update","data":{"key":" k"}})", "Setting key is required"},
      // Ids are trimmed; the id members leave the patch.
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"  b1 ","id":"z","title":"T"}})",
       R"([{"ids":["b1"],"kind":"patch","object":"bookmarks","patch":{"title":"T"}}])"},
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"","id":"b1"}})",
       "update mutation requires an entity id"},
      {R"({"object":"bookmarks","operation":"archive","data":{}})",
       "archive mutation requires an entity id"},
      {R"({"object":"bookmarks","operation":"archive","data":{"_id":"b1"}})",
       "Unsupported mutation operation: archive"},
      {R"({"object":"highlights","operation":"delete","data":{"id":"x"}})",
       "Local bookmarks record not found: x"},
      {R"({"object":"highlights","operation":"deletePermanently","data":{"id":"b2"}})",
       R"([{"ids":["b2"],"kind":"delete","object":"highlights"}])"},
      // A removeAll becomes a plain empty array; the other members stay.
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"b1","title":"T",
          "arrayOperation":{"action":"removeAll","field":" tags "}}})",
       R"([{"ids":["b1"],"kind":"patch","object":"bookmarks","patch":{"tags":[],"title":"T"}}])"},
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"b1",
          "arrayOperation":{"action":"removeAll","field":"  "}}})",
       "arrayOperation.field is required"},
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"b1",
          "arrayOperation":{"action":"add","field":"tags","values":["q"]}}})",
       R"([{"ids":["b1"],"kind":"patch","object":"bookmarks","patch":{"arrayOperation":{"action":"add","field":"tags","values":["q"]}}}])"},
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"b1","title":1}, "skipHistory":true})",
       R"([{"ids":["b1"],"kind":"patch","object":"bookmarks","patch":{"title":1}}])"},
      // "add" is "create"; the record gets its id settled.
      {R"({"object":"bookmarks","operation":"add","data":{"id":"n1","title":"N"}})",
       R"([{"kind":"create","object":"bookmarks","records":[{"_id":"n1","title":"N"}]}])"},
      {R"({"object":"highlights","operation":"create","data":{"_id":"h1","text":"Q"}})",
       R"([{"kind":"create","object":"highlights","records":[{"_id":"h1","description":"Q","objectType":"highlight","text":"Q","title":"Q","type":"highlight"}]}])"},
      {R"({"object":"bookmarks","operation":"create","data":"x"})", "Mutation data must be an object"},
      {R"({"object":"Bookmarks","operation":"create","data":{}})", "Unsupported mutation object: Bookmarks"},
      {R"({"object":"bookmarks","operation":"update","data":{"_id":"b3"}})",
       R"([{"ids":["b3"],"kind":"patch","object":"bookmarks","patch":{}}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.request), c.result) << c.request;
}

TEST_F(Mutate, RequestRecordForms) {
  // A missing "data" member fails decoding, whereas an explicit null below is accepted as a value.
  EXPECT_FALSE(request(R"({"object":"tags","operation":"create"})").has_value());
  auto with_null = request(R"({"object":"tags","operation":"create","data":null,"skipHistory":null})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_TRUE(with_null->data.is_null());
  // A null skipHistory is read as absent and defaults to false.
  EXPECT_FALSE(with_null->skip_history);
  // A top-level array is not a record and fails to decode.
  EXPECT_FALSE(request(R"(["tags","create"])").has_value());
  // A wrong-typed member fails with the decoder's type-error text.
  EXPECT_EQ(request(R"({"object":"tags","operation":"x","data":1,"skipHistory":"yes"})").error().text(),
            R"(invalid type: string "yes", expected a boolean)");
}

TEST_F(Mutate, ReplyAndComposerEvent) {
  auto r = request(R"({"object":"bookmarks","operation":"update","data":{"_id":"b2","title":"2"}})");
  auto reply = mutate(db(), "composer-note", *r, windows);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  // This is the only change made in the test so far, so the single outbox row belongs to it.
  const std::string mutation_id = text_sql("SELECT mutation_id FROM mutation_outbox");
  const std::string events = json::write_value(j(reply->text.c_str())["events"]);
  // The reply writes mutationId first and then events, in a fixed member order.
  EXPECT_TRUE(reply->text.starts_with(R"({"mutationId":")" + mutation_id + R"(","events":[{"type")"))
      << reply->text;
  auto sent = windows.events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "main");
  EXPECT_EQ(sent[0].event, "composer-mutation");
  // The payload is re-parsed and re-written before comparing, so the comparison ignores formatting
  // and checks only the content.
  EXPECT_EQ(json::write_value(j(sent[0].payload.c_str())), events);
  // The reply embeds the event payload text verbatim.
  EXPECT_EQ(reply->text, R"({"mutationId":")" + mutation_id + R"(","events":)" + sent[0].payload + "}");

  // Other windows, failed changes: no event.
  for (const char* label : {"main", "launcher", "menubar", "composer", "composer-"}) {
    // Every label gets a successful change (b2 exists), so only the label decides whether an event
    // is sent.
    ASSERT_TRUE(mutate(db(), label, *r, windows).has_value());
  }
  auto bad = request(R"({"object":"bookmarks","operation":"update","data":{"_id":"nope"}})");
  // A change that fails from a composer window sends nothing, because the outcome check comes
  // first.
  EXPECT_FALSE(mutate(db(), "composer-task", *bad, windows).has_value());
  // The two events are the first "composer-note" change and the bare "composer-" label; "composer"
  // is too short to match.
  EXPECT_EQ(windows.events().size(), 2u);  // "composer-" counts: 9 characters
}

// Decoding succeeds for every case, including an empty id list, so each error below comes from
// planning or applying the change.
TEST_F(Mutate, BulkSelectionAndChecks) {
  struct Case {
    const char* request;
    const char* result;
  } cases[] = {
      {R"({"object":"bookmarks","operation":"update","entityIds":[" b2","b1","b2 ",""],"data":{"t":1}})",
       R"([{"ids":["b1","b2"],"kind":"patch","object":"bookmarks","patch":{"t":1}}])"},
      {R"({"object":"highlights","operation":"delete","entityIds":["b3"],"data":null})", R"([{"ids":["b3"],"kind":"delete","object":"highlights"}])"},
      {R"({"object":"bookmarks","operation":"frob","entityIds":[" ",""],"data":{}})",
       "Mutation requires at least one entity id"},
      {R"({"object":"bookmarks","operation":"frob","entityIds":["b1"],"data":{}})",
       "Unsupported bulk operation: frob"},
      {R"({"object":"bookmarks","operation":"update","entityIds":["b1","nope","b2"],"data":{"t":1}})",
       "Local bookmarks record not found: nope"},
      {R"({"object":"bookmarks","operation":"update","entityIds":["b1"],"data":"text"})",
       "Mutation patch must be an object"},
      {R"({"object":"bookmarks","operation":"update","entityIds":["b1"],"data":{"arrayOperation":{"action":"removeAll","field":1}}})",
       "arrayOperation.field is required"},
      {R"({"object":"tagz","operation":"update","entityIds":[],"data":{}})", "Unsupported mutation object: tagz"},
  };
  // For each case, success is checked by the stored operations, and failure by the error text plus
  // an unchanged outbox row count.
  for (const Case& c : cases) {
    auto r = bulk_request(c.request);
    ASSERT_TRUE(r.has_value()) << c.request << ": " << r.error().text();
    const int64_t rows = count_sql("SELECT COUNT(*) FROM mutation_outbox");
    auto reply = mutate_bulk(db(), *r);
    if (reply) {
      EXPECT_EQ(text_sql("SELECT operations FROM mutation_outbox ORDER BY client_seq DESC LIMIT 1"),
                c.result);
    } else {
      EXPECT_EQ(reply.error().text(), c.result) << c.request;
      EXPECT_EQ(count_sql("SELECT COUNT(*) FROM mutation_outbox"), rows);
    }
  }
  // The successful cases leave b1 patched and b3 deleted through the "highlights" object, which
  // maps to bookmark rows.
  EXPECT_EQ((*live("bookmarks", "b1"))["t"], 1);
  EXPECT_FALSE(live("bookmarks", "b3").has_value());
}

TEST_F(Mutate, BulkLimitCountsDistinctIds) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("n" + std::to_string(i));
  // Creates the 1000 tags directly through the transaction with history skipped, so the only undo
  // entry afterwards comes from the bulk update.
  auto created = run_mutation_transaction(db(), HistoryMode::new_change(true), [&](sqlite::Database&) -> Result<json::Json> {
    json::Json records = json::Json::array();
    for (const auto& id : many) records.push_back({{"_id", id}});
    return json::Json::array({{{"kind", "create"}, {"object", "tags"}, {"records", records}}});
  });
  ASSERT_TRUE(created.has_value());
  // The fields are object, operation, entity_ids, data and skip_history, in declaration order.
  BulkMutationRequest r{"tags", "update", many, j(R"({"seen":true})"), false};
  // " n5 " trims to an id already in the list and "" is dropped, so the selection stays at 1000
  // distinct ids.
  r.entity_ids.push_back(" n5 ");
  r.entity_ids.push_back("");
  auto ok = mutate_bulk(db(), r);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  // One event is produced for each updated record.
  EXPECT_EQ(j(ok->text.c_str())["events"].size(), 1000u);
  // "n1000" makes 1001 distinct ids. The limit is checked before existence, so its missing record
  // is never reported.
  r.entity_ids.push_back("n1000");
  EXPECT_EQ(mutate_bulk(db(), r).error().text(), "Bulk mutations are limited to 1000 entities");
  // One undo entry for the whole selection.
  EXPECT_EQ(history_snapshot(HistoryStack::Undo).size(), 1u);
}

}  // namespace
}  // namespace tavrenlok::mutations
