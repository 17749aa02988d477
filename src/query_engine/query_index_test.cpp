// The query index: projection, postings, link counts, sort orders, upkeep
// after changes, and the property the upkeep relies on: an index built in
// bulk equals one built document by document, with the same changes and
// materializations applied.
#include "query_engine/index_test_support.h"
#include "query_engine/query_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>

#include "support/library_generator.h"
#include "query_engine/projection.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::query_engine {
namespace {

// Gives back the doc ids of one value posting, or an empty vector when value_docs finds none. The
// text goes straight through, so callers must pass it already normalized (trimmed and
// lower-cased).
std::vector<DocId> posting(const QueryIndex& index, std::string_view object, std::string_view field,
                           std::string_view text) {
  const Posting* p = index.value_docs(object, field, text);
  return p ? p->ids() : std::vector<DocId>{};
}

// Gives an index the materialized fields and prepared orders that the bulk build marks, so an
// index built record by record can be compared with one from build_in_bulk. Fields are marked
// before their orders are built, the same order the lazy path uses.
void start_like_bootstrap(QueryIndex& index) {
  for (const auto& [object, field] : bootstrap_materialized_fields()) index.mark_materialized(object, field);
  for (const auto& [object, field] : bootstrap_sort_orders()) index.materialize_field(object, field);
}

// Each case pairs an object and its record data with the projection expected back. Bookmarks get
// default flags, objectType and an empty tags list, even from non-object data, and drop title and
// extra while keeping rating. log_book fills logDate, dueDate and type from time, logDueDate and
// medium, falls back to date for logDate, keeps an existing logDate, and drops note.
TEST(ProjectionTest, EagerFieldsAndDefaults) {
  struct Case {
    const char* object;
    const char* data;
    const char* projection;
  } cases[] = {
      {"bookmarks", "[1,2]",
       R"({"isArchived":false,"isDeleted":false,"isFavorite":false,"objectType":"bookmark","tags":[]})"},
      {"bookmarks", R"({"title":"T","rating":3,"isDeleted":true,"extra":{"a":1}})",
       R"({"isArchived":false,"isDeleted":true,"isFavorite":false,"objectType":"bookmark","rating":3,"tags":[]})"},
      {"log_book", R"({"time":"t","date":"d","logDueDate":"l","medium":"m","note":"n"})",
       R"({"date":"d","dueDate":"l","logDate":"t","logDueDate":"l","medium":"m","time":"t","type":"m"})"},
      {"log_book", R"({"date":"d","logDate":"own"})", R"({"date":"d","logDate":"own"})"},
      {"log_book", R"({"date":"d"})", R"({"date":"d","logDate":"d"})"},
      {"annotations", R"({"bookmarkId":"b","text":"x"})", R"({"bookmarkId":"b"})"},
      {"backlinks", "null", "{}"},
      {"tags", R"({"name":"n","anything":[1]})", R"({"anything":[1],"name":"n"})"},
      {"user_settings", "\"v\"", "\"v\""},
  };
  for (const Case& c : cases) {
    Value d = record_of(c.data);
    EXPECT_EQ(project_eager_fields(c.object, d.ref()).write(), c.projection) << c.object << " " << c.data;
  }
}

TEST(QueryIndexTest, PostsValuesIdsAndTokens) {
  QueryIndex index;
  // The name "\"Done\"" is posted as done, because normalization trims the inner quotes and
  // lower-cases. The number 7 is posted as its text "7".
  index.add_record("tags", "Tag-ONE", 1, record_of(R"({"name":"\"Done\"","title":"Deep Work, now","n":7})").ref());
  index.add_record("bookmarks", "B1", 2, record_of(R"({"title":"Hidden title","domain":"a.com, B.com"})").ref());
  // The id "s,t" and the value " x " check that ids are split at commas and that values are
  // trimmed like any other value text.
  index.add_record("user_settings", "s,t", 3, record_of(R"({"value":" x "})").ref());
  index.finish_changes();

  // The _id posting holds the normalized id, so "Tag-ONE" is found under "tag-one". doc_id_of
  // below still matches the exact case.
  EXPECT_EQ(posting(index, "tags", "_id", "tag-one"), std::vector<DocId>{1});
  EXPECT_EQ(posting(index, "tags", "name", "done"), std::vector<DocId>{1});
  EXPECT_EQ(posting(index, "tags", "n", "7"), std::vector<DocId>{1});
  // A title is found under each token, as "title" and as "content", and
  // not as a whole value.
  for (const char* token : {"deep", "work", "now"}) {
    EXPECT_EQ(posting(index, "tags", "title", token), std::vector<DocId>{1}) << token;
    EXPECT_EQ(posting(index, "tags", "content", token), std::vector<DocId>{1}) << token;
  }
  EXPECT_TRUE(posting(index, "tags", "title", "deep work").empty());
  // A bookmark's title is not projected, so it is not indexed.
  EXPECT_TRUE(posting(index, "bookmarks", "title", "hidden").empty());
  EXPECT_TRUE(posting(index, "bookmarks", "content", "hidden").empty());
  EXPECT_EQ(posting(index, "bookmarks", "domain", "b.com"), std::vector<DocId>{2});
  EXPECT_EQ(posting(index, "bookmarks", "objectType", "bookmark"), std::vector<DocId>{2});
  // An empty tags array posts nothing, not even the empty text.
  EXPECT_EQ(posting(index, "bookmarks", "tags", ""), std::vector<DocId>{});
  // Ids are value texts too: split at commas.
  EXPECT_EQ(posting(index, "user_settings", "_id", "s"), std::vector<DocId>{3});
  EXPECT_EQ(posting(index, "user_settings", "_id", "t"), std::vector<DocId>{3});
  EXPECT_EQ(posting(index, "user_settings", "value", "x"), std::vector<DocId>{3});

  EXPECT_EQ(index.doc_id_of("tags", "Tag-ONE"), 1u);
  EXPECT_FALSE(index.doc_id_of("tags", "tag-one").has_value());
  auto doc = index.document(2);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->object, "bookmarks");
  EXPECT_EQ(doc->id, "B1");
}

// Bookmarks b1 and b2, highlights h1 to h3 stored under the bookmarks object, and backlinks l1 and
// l2, on an index given the bootstrap marks first.
TEST(QueryIndexTest, LinkCounts) {
  QueryIndex index;
  start_like_bootstrap(index);
  // The stored highlightCount 9 and withHighlights "yes" do not survive: the link counts computed
  // in finish_changes replace them, and the checks below find neither in the postings.
  index.add_record("bookmarks", "b1", 1,
                   record_of(R"({"highlightCount":9,"withHighlights":"yes","dominantColor":"#ff0000"})").ref());
  index.add_record("bookmarks", "b2", 2, record_of("{}").ref());
  index.add_record("bookmarks", "h1", 3, record_of(R"({"objectType":"highlight","bookmarkId":"b1"})").ref());
  index.add_record("bookmarks", "h2", 4, record_of(R"({"objectType":"highlight","parent":{"_id":"b1"}})").ref());
  // With both, only bookmarkId counts; a highlight may point at itself.
  index.add_record("bookmarks", "h3", 5, record_of(R"({"objectType":"highlight","bookmarkId":"h3","parent":"b1"})").ref());
  // l1 targets b2, and l2 targets a record that does not exist. A backlinked id need not name a
  // document, as backlinked_ids shows with "missing".
  index.add_record("backlinks", "l1", 6, record_of(R"({"targetId":"b2","sourceId":"b1"})").ref());
  index.add_record("backlinks", "l2", 7, record_of(R"({"targetId":"missing"})").ref());
  index.finish_changes();

  auto fields = [&](DocId d) { return index.document(d)->fields.write(); };
  // Worked counts for b1: h1 points at it through bookmarkId and h2 through parent._id, while h3
  // has bookmarkId h3. So b1 gets 2 and h3 gets 1. b1 has no backlinks, so backlinkCount is 0 and
  // withBacklinks is false.
  EXPECT_NE(fields(1).find(R"("backlinkCount":0,)"), std::string::npos) << fields(1);
  EXPECT_NE(fields(1).find(R"("highlightCount":2,)"), std::string::npos) << fields(1);
  EXPECT_NE(fields(1).find(R"("withBacklinks":false,"withHighlights":true)"), std::string::npos) << fields(1);
  EXPECT_NE(fields(5).find(R"("highlightCount":1,)"), std::string::npos) << fields(5);
  EXPECT_EQ(posting(index, "bookmarks", "highlightCount", "2"), std::vector<DocId>{1});
  EXPECT_EQ(posting(index, "bookmarks", "highlightCount", "9"), std::vector<DocId>{});
  EXPECT_EQ(posting(index, "bookmarks", "withHighlights", "yes"), std::vector<DocId>{});
  // Every bookmarks document except b2 (doc 2, the target of l1) has withBacklinks false, the
  // highlights 3, 4 and 5 included. The backlinks documents 6 and 7 belong to another object and
  // so are not in this posting.
  EXPECT_EQ(posting(index, "bookmarks", "withBacklinks", "false"), (std::vector<DocId>{1, 3, 4, 5}));
  EXPECT_EQ(posting(index, "bookmarks", "backlinkCount", "1"), std::vector<DocId>{2});
  EXPECT_EQ(index.highlighted_ids(), (std::vector<std::string>{"b1", "h3"}));
  EXPECT_EQ(index.backlinked_ids(), (std::vector<std::string>{"b2", "missing"}));
  // Colours come from the projection, which holds none for bookmarks: they
  // appear once "imageColor" is materialized.
  EXPECT_FALSE(index.color(1).has_value());

  // Moving a highlight moves its count; deleting the backlink clears it.
  index.remove_document("bookmarks", "h1");
  // h1 comes back under its old doc id 3 but now points at b2.
  index.add_record("bookmarks", "h1", 3, record_of(R"({"objectType":"highlight","bookmarkId":"b2"})").ref());
  index.remove_document("backlinks", "l1");
  index.finish_changes();
  // After the move, b1 (through h2), b2 (through h1) and h3 (through itself) each have one
  // highlight, so doc ids 1, 2 and 5 share the posting of "1".
  EXPECT_EQ(posting(index, "bookmarks", "highlightCount", "1"), (std::vector<DocId>{1, 2, 5}));
  EXPECT_EQ(posting(index, "bookmarks", "withBacklinks", "true"), std::vector<DocId>{});
  EXPECT_EQ(index.backlinked_ids(), std::vector<std::string>{"missing"});
  EXPECT_EQ(index.highlighted_ids(), (std::vector<std::string>{"b1", "b2", "h3"}));
}

// Gives the record ids of a prepared order in its order, or nothing when the (object, field) has
// none. The field must be the canonical name, since sort_order is looked up by it.
std::vector<std::string> order_ids(const QueryIndex& index, std::string_view object, std::string_view field) {
  std::vector<std::string> ids;
  const auto* order = index.sort_order(object, field);
  if (!order) return ids;
  for (DocId d : *order) ids.emplace_back(index.document(d)->id);
  return ids;
}

// Six tags with mixed kinds of name, createdAt and n. Doc ids follow the array: e is 1, a is 2, d
// is 3, c is 4, b is 5 and f is 6.
TEST(QueryIndexTest, SortOrders) {
  QueryIndex index;
  const char* records[][2] = {
      {"e", R"({"name":"beta","createdAt":"2024-01-02T00:00:00Z","n":10})"},
      {"a", R"({"name":"Alpha","createdAt":"2024-01-01T23:00:00-02:00","n":9})"},
      {"d", R"({"name":null,"createdAt":1704067200000,"n":2.5})"},
      {"c", R"({"name":"","createdAt":"2023-12-31","n":10})"},
      {"b", R"({"createdAt":"not a date"})"},
      {"f", R"({"name":"alpha","n":-1})"},
  };
  DocId doc = 0;
  for (auto& r : records) index.add_record("tags", r[0], ++doc, record_of(r[1]).ref());
  index.materialize_field("tags", "name");
  // The order is built as "creationDate" but read back below as "createdAt", because it is stored
  // under canonical_field_name of the field.
  index.materialize_field("tags", "creationDate");
  index.materialize_field("tags", "n");
  // Texts ignore case; null and "" have the empty text and come first;
  // records without the field come last; ties go by record id.
  EXPECT_EQ(order_ids(index, "tags", "name"), (std::vector<std::string>{"c", "d", "a", "f", "e", "b"}));
  // Dates compare as instants (numbers as milliseconds against texts);
  // a text that is no date compares as text.
  EXPECT_EQ(order_ids(index, "tags", "createdAt"),
            (std::vector<std::string>{"c", "d", "e", "a", "b", "f"}));
  // n order: f (-1), d (2.5), a (9), then c and e, both 10 and broken by record id, and b, which
  // has no n, last.
  EXPECT_EQ(order_ids(index, "tags", "n"), (std::vector<std::string>{"f", "d", "a", "c", "e", "b"}));
  // Doc 4 is c with the empty name and doc 2 is a with "Alpha", so c comes first and the reverse
  // comparison is false. In the name order, c and d (empty texts, tied by id) precede a and f (the
  // same lower-cased text), then e, then b without a name.
  EXPECT_TRUE(index.compare_field_values("name", 4, 2));
  EXPECT_FALSE(index.compare_field_values("name", 2, 4));

  // A changed document moves to its place.
  index.remove_document("tags", "f");
  // f comes back with doc id 6, name zeta and n 11, each past every other value.
  index.add_record("tags", "f", 6, record_of(R"({"name":"zeta","n":11})").ref());
  index.finish_changes();
  // f now sorts after beta and before b, which still lacks a name. In the n order, 11 passes both
  // 10s.
  EXPECT_EQ(order_ids(index, "tags", "name"), (std::vector<std::string>{"c", "d", "a", "e", "f", "b"}));
  EXPECT_EQ(order_ids(index, "tags", "n"), (std::vector<std::string>{"d", "a", "c", "e", "f", "b"}));
}

// 300 tags whose v is a number, a numeric text, an x-text or null, chosen from a fixed seed. The
// order must hold each document once, however the kinds compare.
TEST(QueryIndexTest, MixedKindsSortWithoutFault) {
  QueryIndex index;
  std::mt19937 rng(7);
  for (DocId d = 1; d <= 300; ++d) {
    std::string v;
    switch (rng() % 4) {
      case 0: v = std::to_string(rng() % 50); break;
      case 1: v = "\"" + std::to_string(rng() % 50) + "\""; break;
      case 2: v = "\"x" + std::to_string(rng() % 5) + "\""; break;
      default: v = "null";
    }
    index.add_record("tags", "id" + std::to_string(d), d, record_of("{\"v\":" + v + "}").ref());
  }
  index.materialize_field("tags", "v");
  // This is a copy, sorted by doc id so that duplicates sit side by side. 300 entries with no
  // equal neighbours means no document is repeated.
  auto order = *index.sort_order("tags", "v");
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order.size(), 300u);
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  // Changes keep the list complete.
  index.remove_document(5);
  // Doc 5 returns with a text value, putting one more text among the numbers for finish_changes to
  // place.
  index.add_record("tags", "id5", 5, record_of(R"({"v":"5"})").ref());
  index.finish_changes();
  EXPECT_EQ(index.sort_order("tags", "v")->size(), 300u);
}

// Adds a generated library and then removes every record. The result must equal a fresh index
// given the same bootstrap marks, so no posting, order entry or link count may be left behind.
TEST(QueryIndexTest, RemovingEverythingLeavesNothing) {
  QueryIndex index, empty;
  start_like_bootstrap(index);
  start_like_bootstrap(empty);
  auto rows = bench::generate_library({300, 3});
  DocId doc = 0;
  for (const auto& r : rows) index.add_record(r.object, r.id, ++doc, record_of(r.data).ref());
  index.finish_changes();
  EXPECT_EQ(index.document_count(), rows.size());
  for (const auto& r : rows) index.remove_document(r.object, r.id);
  index.finish_changes();
  EXPECT_EQ(index.document_count(), 0u);
  // A posting left empty by the removals must disappear, or the count would stay above zero.
  EXPECT_EQ(index.posting_count(), 0u);
  EXPECT_TRUE(same_index(index, empty));
}

// The records of a library keyed by doc id, with their full data.
struct Records {
  // Keyed by doc id, so both builds see the same rows. Erasing a key is how the tests delete a
  // record.
  std::map<DocId, std::tuple<std::string, std::string, std::string>> rows;  // object, id, data

  // The bootstrap path: a projection per row, bulk_load on a pool of `threads` threads, the
  // bootstrap marks, link counts, the bootstrap orders sorted on the pool, and then
  // finish_changes.
  QueryIndex build_in_bulk(size_t threads) const {
    std::vector<IndexedDocument> docs;
    for (const auto& [doc, r] : rows) {
      const auto& [object, id, text] = r;
      Value d = record_of(text);
      docs.push_back(IndexedDocument{object, id, project_eager_fields(object, d.ref()), doc});
    }
    // Shuffled: the result must not depend on the order of the rows.
    std::shuffle(docs.begin(), docs.end(), std::mt19937(11));
    QueryIndex index;
    WorkerPool pool(threads);
    // The documents arrive shuffled by seed 11, away from doc id order, and the result must not
    // depend on that.
    index.bulk_load(std::move(docs), pool);
    for (const auto& [object, field] : bootstrap_materialized_fields()) index.mark_materialized(object, field);
    index.compute_link_counts();
    index.materialize_fields(bootstrap_sort_orders(), pool);
    index.finish_changes();
    return index;
  }
};

// Lazily materializes fields of an object over its records, as get_data does.
void materialize(QueryIndex& index, const Records& records, std::string_view object,
                 std::initializer_list<std::string_view> fields) {
  // Every record of `object` gets each field's value. A field with no value for a record is
  // skipped, so that document simply lacks it.
  for (const auto& [doc, r] : records.rows) {
    const auto& [obj, id, text] = r;
    if (obj != object) continue;
    Value d = record_of(text);
    for (std::string_view f : fields) {
      // imageColor is not a field value: it sets the document's colour, or none when the data has
      // no dominant colour.
      if (f == "imageColor") {
        index.set_color(doc, dominant_color_of(d.ref()));
      } else if (auto v = field_values_of(d.ref(), f)) {
        index.index_materialized_value(doc, f, v->ref());
      }
    }
  }
  // Marking and ordering come after every value is indexed, so each order is sorted over complete
  // values. finish_changes then places pending documents and settles link counts.
  for (std::string_view f : fields) {
    index.mark_materialized(object, f);
    index.materialize_field(object, f);
  }
  index.finish_changes();
}

// Builds one index record by record, with random settlements and 400 random edits, then builds a
// bulk index over the surviving records. Both must be equal after the same materializations.
TEST(QueryIndexEquivalenceTest, BulkEqualsDocumentByDocumentAfterChanges) {
  auto rows = bench::generate_library({1500, 5});
  std::mt19937 rng(3);
  Records records;
  QueryIndex incremental;
  start_like_bootstrap(incremental);

  // Records arrive one by one, in random order, each change settled before
  // the next (as the upkeep after every committed change does).
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i : order) {
    // Doc ids follow the generator's row positions, not arrival order, so both builds give each
    // record the same doc id.
    DocId doc = static_cast<DocId>(i + 1);
    records.rows[doc] = {rows[i].object, rows[i].id, rows[i].data};
    incremental.add_record(rows[i].object, rows[i].id, doc, record_of(rows[i].data).ref());
    // About one add in seven is settled at once. The rest stay pending until a later
    // finish_changes.
    if (rng() % 7 == 0) incremental.finish_changes();
  }
  incremental.finish_changes();
  materialize(incremental, records, "bookmarks", {"title", "global", "author", "imageColor", "aiTags"});
  materialize(incremental, records, "user_settings", {"value"});

  // Then changes: edits that move documents in orders and counts,
  // deletions, and re-creations under the same doc id.
  std::vector<DocId> docs;
  for (const auto& [doc, r] : records.rows) docs.push_back(doc);
  for (int step = 0; step < 400; ++step) {
    DocId doc = docs[rng() % docs.size()];
    auto it = records.rows.find(doc);
    // A doc id deleted in an earlier step stays in `docs`, and picking it again does nothing.
    if (it == records.rows.end()) continue;
    auto [object, id, text] = it->second;
    incremental.remove_document(object, id);
    // One step in five deletes the record. Otherwise the record is edited and added again under
    // the same doc id.
    if (rng() % 5 == 0) {
      records.rows.erase(it);
    } else {
      Json j = Json::parse(text);
      if (j.is_object()) {
        // A new createdAt and a new title move the document in the date and title orders.
        j["createdAt"] = "2025-0" + std::to_string(1 + rng() % 9) + "-01T00:00:00Z";
        j["title"] = "Edited title " + std::to_string(rng() % 100);
        // Highlights are pointed at the record with the lowest doc id, which moves link counts
        // between bookmarks.
        if (j.contains("bookmarkId")) j["bookmarkId"] = std::get<1>(records.rows.begin()->second);
        // A text rating among numeric ones makes the rating order hold mixed kinds, which
        // finish_changes handles with a full stable sort.
        if (rng() % 3 == 0) j["rating"] = "4";  // a text among numbers
        if (rng() % 4 == 0) j["name"] = rng() % 2 ? Json(7) : Json(nullptr);
      }
      text = json::write_value(j);
      it->second = {object, id, text};
      incremental.add_record(object, id, doc, record_of(text).ref());
    }
    if (rng() % 5 == 0) incremental.finish_changes();
  }
  incremental.finish_changes();

  QueryIndex bulk = records.build_in_bulk(4);
  materialize(bulk, records, "bookmarks", {"title", "global", "author", "imageColor", "aiTags"});
  materialize(bulk, records, "user_settings", {"value"});
  EXPECT_EQ(bulk.document_count(), records.rows.size());
  // The incremental upkeep must end exactly where a bulk build over the surviving records ends.
  EXPECT_TRUE(same_index(bulk, incremental));

  // The number of threads plays no part.
  QueryIndex single = records.build_in_bulk(1);
  // A single-thread bulk build must equal the four-thread one.
  materialize(single, records, "bookmarks", {"title", "global", "author", "imageColor", "aiTags"});
  materialize(single, records, "user_settings", {"value"});
  EXPECT_TRUE(same_index(single, bulk));
}

// An edit through replace_record leaves the index that removing the record
// and adding it again leaves: a document whose sort keys stay keeps its
// place, the others move. Several edits fall between settlements, some
// touch records not placed yet, some re-create a record under a new doc
// id; the text orders (title, author) see edits that change only the case.
TEST(QueryIndexEquivalenceTest, ReplacingEqualsRemovingAndAdding) {
  // Two indexes take the same edits, one through replace_record and one through remove_document
  // followed by add_record. They are compared every 200 steps, at the end, and then against a bulk
  // build.
  auto rows = bench::generate_library({1500, 9});
  std::mt19937 rng(5);
  Records records;
  QueryIndex replaced, readded;
  start_like_bootstrap(replaced);
  start_like_bootstrap(readded);
  DocId next = 1;
  for (const auto& r : rows) {
    DocId doc = next++;
    records.rows[doc] = {r.object, r.id, r.data};
    replaced.add_record(r.object, r.id, doc, record_of(r.data).ref());
    readded.add_record(r.object, r.id, doc, record_of(r.data).ref());
  }
  replaced.finish_changes();
  readded.finish_changes();
  materialize(replaced, records, "bookmarks", {"title", "author"});
  materialize(readded, records, "bookmarks", {"title", "author"});

  // Month and day both run from 1 to 9, so the single zero padding always gives a valid date text.
  auto date = [&] { return "2025-0" + std::to_string(1 + rng() % 9) + "-0" + std::to_string(1 + rng() % 9) + "T00:00:00Z"; };
  // Swaps the case of every letter. The lower-cased sort text stays the same, so the stored title
  // or name changes while its sort key does not.
  auto flip_case = [](std::string t) {
    for (char& c : t) c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                                       : static_cast<char>(std::toupper(c));
    return t;
  };
  std::vector<DocId> docs;
  for (const auto& [doc, r] : records.rows) docs.push_back(doc);
  // Counts note-only edits, in which replace_record keeps a document's place in every order. The
  // check at the end wants more than 100 of them.
  int kept_keys = 0;
  for (int step = 0; step < 800; ++step) {
    DocId doc = docs[rng() % docs.size()];
    auto it = records.rows.find(doc);
    if (it == records.rows.end()) continue;
    auto [object, id, text] = it->second;
    Json j = Json::parse(text);
    if (j.is_object()) {
      switch (rng() % 8) {
        case 0:
        case 1:
          j["note"] = "note " + std::to_string(rng() % 1000);  // no sort key changes
          ++kept_keys;
          break;
        case 2:
          if (j.contains("title") && j["title"].is_string()) j["title"] = flip_case(j["title"].get<std::string>());
          if (j.contains("name") && j["name"].is_string()) j["name"] = flip_case(j["name"].get<std::string>());
          break;
        case 3:
          j["title"] = "Title " + std::to_string(rng() % 30);
          j["author"] = "Author " + std::to_string(rng() % 5);
          break;
        case 4:
          j["createdAt"] = date();
          break;
        case 5:
          j["updatedAt"] = date();
          j["rating"] = static_cast<int>(rng() % 5);
          break;
        case 6:
          // Removing createdAt or author sends the document to the end of that order, where
          // records without the field go.
          j.erase(rng() % 2 ? "createdAt" : "author");
          break;
        default:
          j["name"] = "Name " + std::to_string(rng() % 10);
      }
    }
    text = json::write_value(j);
    DocId target = doc;
    // One edit in 25 re-creates the record under a fresh doc id. replace_record must then drop the
    // old doc id everywhere and treat the new one as not yet placed.
    if (rng() % 25 == 0) {
      // Deleted and created again: the record comes back under a new doc id.
      records.rows.erase(it);
      target = next++;
      docs.push_back(target);
    }
    records.rows[target] = {object, id, text};
    // Used even when the doc id is new; replace_record still removes the document found by
    // (object, id) first.
    replaced.replace_record(object, id, target, record_of(text).ref());
    readded.remove_document(object, id);
    readded.add_record(object, id, target, record_of(text).ref());
    // A second edit before settlement, always after a re-creation and in one step in ten
    // otherwise, hits a record that finish_changes has not yet placed.
    if (target != doc || rng() % 10 == 0) {
      // A record edited again, placed or (new doc id) not yet.
      j["note"] = "again";
      text = json::write_value(j);
      records.rows[target] = {object, id, text};
      replaced.replace_record(object, id, target, record_of(text).ref());
      readded.remove_document(object, id);
      readded.add_record(object, id, target, record_of(text).ref());
    }
    // Settling at random leaves edits queued across several steps.
    if (rng() % 4 == 0) {
      replaced.finish_changes();
      readded.finish_changes();
    }
    if (step % 200 == 199) {
      replaced.finish_changes();
      readded.finish_changes();
      ASSERT_TRUE(same_index(replaced, readded)) << "step " << step;
    }
  }
  replaced.finish_changes();
  readded.finish_changes();
  EXPECT_GT(kept_keys, 100);
  EXPECT_TRUE(same_index(replaced, readded));
  // A two-thread bulk build over the final records ties the replace path back to the bootstrap
  // path.
  QueryIndex bulk = records.build_in_bulk(2);
  materialize(bulk, records, "bookmarks", {"title", "author"});
  EXPECT_TRUE(same_index(bulk, replaced));
}

// Two documents share the record id "a" and two share doc id 2. bulk_load must handle both repeats
// as index_document does, with each later document evicting the earlier one.
TEST(QueryIndexTest, BulkLoadWithRepeatsActsAsOneByOne) {
  auto docs = [] {
    std::vector<IndexedDocument> d;
    d.push_back({"tags", "a", record_of(R"({"name":"first"})"), 1});
    d.push_back({"tags", "b", record_of(R"({"name":"b"})"), 2});
    d.push_back({"tags", "a", record_of(R"({"name":"again"})"), 3});  // same record
    d.push_back({"tags", "c", record_of(R"({"name":"c"})"), 2});      // same doc id
    return d;
  };
  QueryIndex bulk, one_by_one;
  WorkerPool pool(2);
  bulk.bulk_load(docs(), pool);
  for (IndexedDocument& d : docs()) one_by_one.index_document(std::move(d));
  one_by_one.compute_link_counts();
  EXPECT_TRUE(same_index(bulk, one_by_one));
  EXPECT_EQ(bulk.document_count(), 2u);
  // Worked result: "a" at doc 1 is replaced by "a" at doc 3, and "c" at doc 2 evicts "b", leaving
  // a at 3 and c at 2.
  EXPECT_EQ(bulk.doc_id_of("tags", "a"), 3u);
}

// Moving carries the documents over and leaves an empty index that stays usable: it takes the
// index back by move assignment and then accepts new records.
TEST(QueryIndexTest, MovingKeepsTheIndex) {
  QueryIndex index;
  index.add_record("tags", "t", 4, record_of(R"({"name":"x"})").ref());
  QueryIndex moved = std::move(index);
  EXPECT_EQ(moved.doc_id_of("tags", "t"), 4u);
  // The moved-from index reads as empty, as the move constructor states.
  EXPECT_EQ(index.document_count(), 0u);
  index = std::move(moved);
  EXPECT_EQ(index.doc_id_of("tags", "t"), 4u);
  index.add_record("tags", "u", 5, record_of("{}").ref());
  EXPECT_EQ(index.document_count(), 2u);
}

}  // namespace
}  // namespace tavrenlok::query_engine
