// The plan commands over a real library database: replies, the outbox
// row, counters and history of each, refusals that leave everything as it
// was, clearing the outbox; and a randomized run of plans over generated
// libraries that checks the library stays whole after every change.
#include <gtest/gtest.h>

#include <random>

#include "mutations/history_stacks.h"
#include "mutation_plans/helpers.h"
#include "mutation_plans/plan_application.h"
#include "mutation_plans/plan_test_support.h"
#include "mutations/history_action.h"
#include "mutations/outbox_replay.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::mutation_plans {
namespace {

using testing::j;
using mutations::HistoryStack;
using mutations::history_snapshot;
namespace fx = mutations::fixture;

// Every test seeds the same small library and reads its counters straight from the database
// tables, so each expectation checks stored state and not only what the reply says.
class PlanCommandsTest : public fx::LibraryTest {
 protected:
  // c2 sits inside c1, "prot" is a protected collection and "empty" holds nothing; b1 lives in c1
  // with tag t1, and b2 is already trashed inside c2.
  void seed_library() {
    seed_records("collections", {R"({"_id":"c1","name":"One"})", R"({"_id":"c2","name":"Two","parent":"c1"})",
                                 R"({"_id":"prot","name":"P","isProtected":true})",
                                 R"({"_id":"empty","name":"E"})"});
    seed_records("bookmarks", {R"({"_id":"b1","title":"First","parent":"c1","tags":["t1"]})",
                               R"({"_id":"b2","title":"Second","parent":"c2","isDeleted":true})"});
    seed_records("tags", {R"({"_id":"t1","name":"one"})", R"({"_id":"t2","name":"two"})"});
  }
  int64_t outbox() { return count_sql("SELECT COUNT(*) FROM mutation_outbox"); }
  // COALESCE reads 0 while no revision row exists, so a fresh library reads 0 and the first
  // applied change reads 1.
  int64_t revision() { return count_sql("SELECT COALESCE((SELECT value FROM canonical_metadata WHERE key='revision'),0)"); }
  size_t undo_size() { return history_snapshot(HistoryStack::Undo).size(); }
  size_t redo_size() { return history_snapshot(HistoryStack::Redo).size(); }
  // On a refusal this records a test failure with the error text and returns a null Json, so the
  // test keeps running instead of stopping.
  Json reply(const Result<json::JsonText>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? json::parse(r->text).value() : Json();
  }
};

TEST_F(PlanCommandsTest, LifecycleIsQueuedAppliedAnnouncedAndUndoable) {
  seed_library();
  // The padded " c1 " and the repeated "c1" collapse into one id, so only c1 and c2 are affected:
  // two items and two ENTITY_UPDATED events.
  Json r = reply(mutate_lifecycle(db(), {"collections", {" c1 ", "c1", "c2"}, "trash"}));
  ASSERT_TRUE(r.contains("mutationId"));
  EXPECT_EQ(r["affectedCount"], 2);
  EXPECT_EQ(r["events"].size(), 2u);
  EXPECT_EQ(r["events"][0]["type"], "ENTITY_UPDATED");
  EXPECT_EQ((*live("collections", "c1"))["isDeleted"], true);
  EXPECT_EQ(outbox(), 1);
  EXPECT_EQ(revision(), 1);
  // The concatenated columns read as client_seq 1, status "pending", retry_count 0 and 1 for equal
  // created_at and updated_at.
  EXPECT_EQ(text_sql("SELECT client_seq || status || retry_count || (created_at=updated_at) FROM mutation_outbox"),
            "1pending01");
  EXPECT_EQ(undo_size(), 1u);
  // Nothing left to trash: no id, no row, no history.
  auto again = mutate_lifecycle(db(), {"collections", {"c1"}, "trash"});
  ASSERT_TRUE(again);
  // A change that does nothing replies without a mutationId; RandomPlansTest::changed relies on
  // this.
  EXPECT_EQ(again->text, R"({"events":[],"affectedCount":0})");
  EXPECT_EQ(outbox(), 1);
  EXPECT_EQ(undo_size(), 1u);

  // The undo applies to the whole first mutation, so c2, trashed together with c1, is live again;
  // the entry moves to the redo stack.
  auto undo = json::parse(mutations::history_action(db(), "undo").text).value();
  EXPECT_EQ(undo["status"], "success");
  EXPECT_NE((*live("collections", "c2"))["isDeleted"], true);

  // A refusal writes nothing and keeps the redo stack.
  const int64_t rev = revision();
  // "prot" carries isProtected, so the lifecycle plan refuses it before anything is written.
  auto refused = mutate_lifecycle(db(), {"collections", {"prot"}, "trash"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Protected collections cannot be moved to Trash.");
  EXPECT_EQ(revision(), rev);
  EXPECT_EQ(redo_size(), 1u);
}

TEST_F(PlanCommandsTest, MoveWithANewParentIsNotUndoable) {
  seed_library();
  // The move carries a new parent record, "fresh", which is created in the same change; such a
  // move leaves no undo entry.
  Json moved = reply(mutate_move(db(), {"bookmarks", {"b1"}, "fresh", j(R"({"_id":"fresh","name":"Fresh"})")}));
  EXPECT_EQ(moved["affectedCount"], 1);
  EXPECT_EQ((*live("bookmarks", "b1"))["parent"], "fresh");
  EXPECT_EQ((*live("collections", "fresh"))["name"], "Fresh");
  EXPECT_EQ(undo_size(), 0u);
  // The same move without a new parent does push an undo entry; "root" is accepted as a target
  // here.
  Json plain = reply(mutate_move(db(), {"bookmarks", {"b1"}, "root", Json()}));
  EXPECT_EQ(plain["affectedCount"], 1);
  EXPECT_EQ(undo_size(), 1u);
  // c2's parent is c1, so putting c1 under c2 would make a cycle, and the move is refused.
  auto into_own = mutate_move(db(), {"collections", {"c1"}, "c2", std::nullopt});
  EXPECT_EQ(into_own.error().text(), "A collection cannot be moved into its own descendant.");
}

TEST_F(PlanCommandsTest, PermanentDeleteCleanupAndMergeKeepNoHistory) {
  seed_library();
  // A redo entry is placed on the stack first, so the final check shows that delete, cleanup and
  // merge leave the redo stack alone.
  mutations::push_redo({"r", "m", Json::array(), Json::array()});
  Json deleted = reply(mutate_permanent_delete(db(), {"bookmarks", {"b2"}}));
  EXPECT_EQ(deleted["deletedCount"], 1);
  EXPECT_FALSE(live("bookmarks", "b2"));
  // The outbox row holds one permanentDelete operation, with its expanded delete change nested
  // under "changes".
  EXPECT_EQ(text_sql("SELECT operations FROM mutation_outbox ORDER BY client_seq DESC LIMIT 1"),
            R"([{"changes":[{"ids":["b2"],"kind":"delete","object":"bookmarks"}],"ids":["b2"],"kind":"permanentDelete","object":"bookmarks"}])");

  Json cleaned = reply(mutate_cleanup(db(), {"collections"}));
  EXPECT_EQ(cleaned["removedCount"], 2);  // "empty", and "c2" now that b2 is gone
  EXPECT_EQ(cleaned["hasMore"], false);
  // A second run finds nothing to remove; the reply has no mutationId and no outbox row is
  // written.
  auto nothing = mutate_cleanup(db(), {"collections"});
  EXPECT_EQ(nothing->text, R"({"events":[],"removedCount":0,"hasMore":false})");
  EXPECT_EQ(mutate_cleanup(db(), {"notes"}).error().text(), "Unsupported cleanup object: notes");

  // t1 and t2 merge into t2: b1's tag t1 is rewritten to t2 and the t1 record is removed.
  Json merged = reply(mutate_compound(db(), {"tags", {"t1", "t2"}, "t2", false}));
  EXPECT_EQ(merged.size(), 2u);  // mutationId and events only
  EXPECT_EQ((*live("bookmarks", "b1"))["tags"], j(R"(["t2"])"));
  EXPECT_FALSE(live("tags", "t1"));
  // Only tags and collections can be merged; a bookmark merge is refused by name.
  EXPECT_EQ(mutate_compound(db(), {"bookmarks", {"b1", "x"}, "b1", false}).error().text(),
            "Unsupported merge object: bookmarks");
  // None of the three commands added undo history, and the redo entry pushed at the start is still
  // there.
  EXPECT_EQ(undo_size(), 0u);
  EXPECT_EQ(redo_size(), 1u);
}

TEST_F(PlanCommandsTest, ClearingTheOutboxPutsConfirmedRecordsBack) {
  seed_library();
  // Clearing an empty outbox reports zero and still succeeds.
  EXPECT_EQ(clear_outbox(db())->text, R"({"clearedCount":0})");
  reply(mutate_move(db(), {"bookmarks", {"b1"}, "c2", std::nullopt}));
  reply(mutate_lifecycle(db(), {"bookmarks", {"b1"}, "trash"}));
  const int64_t rev = revision();
  // Both pending mutations on b1 are dropped. b1 returns to its seeded record, the revision
  // advances once for the clear, and the two values from index_and_fresh_bootstrap must match
  // afterwards.
  EXPECT_EQ(clear_outbox(db())->text, R"({"clearedCount":2})");
  EXPECT_EQ(outbox(), 0);
  EXPECT_EQ(*live("bookmarks", "b1"), j(R"({"_id":"b1","title":"First","parent":"c1","tags":["t1"]})"));
  EXPECT_EQ(revision(), rev + 1);
  auto [index, fresh] = index_and_fresh_bootstrap();
  EXPECT_EQ(index, fresh);
}

// Random plans over generated libraries; after each change the library
// must still be whole.
class RandomPlansTest : public fx::LibraryTest {
 protected:
  // A fixed seed makes every run generate the same libraries and plans, so a failing step number
  // can be reproduced.
  std::mt19937 rng{20261217};
  // Uniform over 0 to n-1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  // With nothing to choose from, this returns "none", which names no record.
  std::string any(const std::vector<std::string>& ids) { return ids.empty() ? "none" : ids[pick(static_cast<int>(ids.size()))]; }

  void generate() {
    std::vector<std::string> collections, tags;
    with_conn([&](sqlite::Database& c) {
      auto put = [&](const std::string& object, const Json& r) { fx::seed_both(c, object, r); };
      for (int i = 0; i < 12; ++i) {
        std::string id = "c" + std::to_string(i);
        // A parent is chosen only from collections made earlier, so the generated hierarchy has no
        // cycles. The first collection, and about a third of the others, go to the top level "0".
        Json r = {{"_id", id}, {"name", "Collection " + id}, {"parent", collections.empty() || pick(3) == 0 ? "0" : any(collections)}};
        if (pick(6) == 0) r["isDeleted"] = true;
        if (pick(8) == 0) r["isProtected"] = true;
        if (pick(5) == 0 && !collections.empty()) r["pinnedToTop"] = {{"collections", {any(collections)}}, {"bookmarks", Json::array()}};
        collections.push_back(id);
        put("collections", r);
      }
      for (int i = 0; i < 8; ++i) {
        std::string id = "t" + std::to_string(i);
        // A nonzero pick(2) gives "0", so about half the tags are top level; the rest hang under
        // an earlier tag.
        put("tags", {{"_id", id}, {"name", "tag " + id}, {"parent", tags.empty() || pick(2) ? "0" : any(tags)}});
        tags.push_back(id);
      }
      std::vector<std::string> bookmarks;
      for (int i = 0; i < 30; ++i) {
        std::string id = "b" + std::to_string(i);
        Json r = {{"_id", id}, {"title", "Bookmark " + id}, {"parent", any(collections)}, {"tags", {any(tags)}},
                  {"pinnedCollections", pick(3) ? Json::array() : Json::array({any(collections)})}};
        if (pick(3) == 0) r["isDeleted"] = true;
        // A highlight only points at a bookmark made earlier, never at itself.
        if (pick(4) == 0 && !bookmarks.empty()) {
          r["objectType"] = "highlight";
          r["bookmarkId"] = any(bookmarks);
        }
        bookmarks.push_back(id);
        put("bookmarks", r);
      }
      for (int i = 0; i < 6; ++i)
        put("backlinks", {{"_id", "k" + std::to_string(i)}, {"sourceType", "tag"}, {"sourceId", any(tags)},
                          {"targetType", pick(2) ? "collection" : "bookmark"}, {"targetId", pick(2) ? any(collections) : any(bookmarks)}});
      // The settings below list random existing ids, so plans that delete or merge records must
      // also clean these lists for check_whole to pass.
      auto setting = [&](const char* key, Json value) {
        put("user_settings", Json{{"_id", key}, {"key", key}, {"value", std::move(value)}});
      };
      Json sidebar, ui, privacy;
      sidebar["pinned"]["tags"] = Json::array({any(tags)});
      sidebar["pinned"]["collections"] = Json::array({any(collections)});
      ui["openTags"] = Json::array({any(tags)});
      ui["openCollections"] = Json::array({any(collections), any(collections)});
      privacy["privateMode"] = true;
      privacy["privateData"]["collections"] = Json::array({any(collections)});
      privacy["privateData"]["tags"] = Json::array({any(tags)});
      setting("sidebar", sidebar);
      setting("uiState", ui);
      setting("privacy", privacy);
      setting("collections", Json{{"defaultCollection", any(collections)}});
      // Full-text rows are written for every entity key before the first check, so the full-text
      // counts in check_whole already match at step -1.
      mutations::KeySet keys;
      auto st = c.prepare("SELECT object,id FROM canonical_entities");
      while (*st->step()) keys.insert({st->column_text(0), st->column_text(1)});
      ASSERT_TRUE(mutations::refresh_fts_rows(c, keys).has_value());
    });
    reindex();
  }

  // Ordered by id, so with the fixed seed the picks made from this list repeat exactly from run to
  // run.
  IdList ids_of(const char* object) {
    IdList out;
    with_conn([&](sqlite::Database& c) {
      auto st = c.prepare(std::string("SELECT id FROM canonical_entities WHERE object='") + object + "' ORDER BY id");
      while (*st->step()) out.push_back(st->column_text(0));
    });
    return out;
  }

  // True when the plan made a change.
  bool random_plan() {
    // The lists are read again before each plan, because earlier plans may have deleted or merged
    // records.
    IdList c = ids_of("collections"), t = ids_of("tags"), b = ids_of("bookmarks");
    auto some = [&](const IdList& from) {
      IdList out;
      // One to three ids, drawn with replacement, so a selection may repeat an id.
      for (int n = 1 + pick(3); n > 0; --n) out.push_back(any(from));
      return out;
    };
    // Eight plan kinds, equally likely; most draws are expected to be refused or to change
    // nothing.
    switch (pick(8)) {
      case 0: {
        const bool col = pick(2) == 0;
        return changed(mutate_lifecycle(db(), {col ? "collections" : "bookmarks", some(col ? c : b),
                                               pick(2) ? "trash" : "restore"}));
      }
      // Three times in four the target is a collection; otherwise it is the top level "0".
      case 1: return changed(mutate_move(db(), {"bookmarks", some(b), pick(4) ? any(c) : "0", std::nullopt}));
      case 2: {
        const bool col = pick(2) == 0;
        const IdList& from = col ? c : t;
        return changed(mutate_move(db(), {col ? "collections" : "tags", some(from), pick(3) ? any(from) : "0", std::nullopt}));
      }
      case 3: return changed(mutate_permanent_delete(db(), {"bookmarks", some(b)}));
      case 4: {
        const bool col = pick(2) == 0;
        return changed(mutate_permanent_delete(db(), {col ? "collections" : "tags", some(col ? c : t)}));
      }
      case 5: return changed(mutate_cleanup(db(), {pick(2) ? "collections" : "tags"}));
      case 6: {
        IdList sel = some(c);
        // One more id is appended, so a merge selection has two to four entries, possibly
        // repeated. The collection merge targets the first entry.
        sel.push_back(any(c));
        return changed(mutate_compound(db(), {"collections", sel, sel[0], false}));
      }
      default: {
        IdList sel = some(t);
        sel.push_back(any(t));
        // The tag merge targets the last entry instead, and the flag is drawn at random.
        return changed(mutate_compound(db(), {"tags", sel, sel.back(), pick(2) == 0}));
      }
    }
  }

  // Both refusals (errors) and no-op replies count as no change; only a reply that names a
  // mutationId does.
  static bool changed(const Result<json::JsonText>& r) {
    return r && r->text.find("mutationId") != std::string::npos;
  }

  // A library counts as whole when several checks pass. The index must equal a fresh bootstrap.
  // Live rows must equal a rebuild from base rows. Every entity must have exactly one full-text
  // row carrying its text columns. Every reference in records and settings must name an existing
  // record.
  void check_whole(int step) {
    auto [index, fresh] = index_and_fresh_bootstrap();
    ASSERT_EQ(index, fresh) << "step " << step;
    with_conn([&](sqlite::Database& c) {
      const auto rows = fx::table_rows(c, cloud_data::RecordTable::Live);
      // ROLLBACK TO undoes the rebuild but keeps the savepoint open, and RELEASE then closes it;
      // the check itself leaves the live table as it found it.
      ASSERT_TRUE(c.exec("SAVEPOINT full").has_value());
      ASSERT_TRUE(mutations::rebuild_live_from_base(c).has_value());
      const auto rebuilt = fx::table_rows(c, cloud_data::RecordTable::Live);
      ASSERT_TRUE(c.exec("ROLLBACK TO full").has_value());
      ASSERT_TRUE(c.exec("RELEASE full").has_value());
      ASSERT_EQ(rows, rebuilt) << "step " << step;
      // Each entity is joined to its full-text row through its document id, and only rows whose
      // columns all match are counted. Equal to the entity count, together with the next line,
      // this means no row is missing, stale or extra.
      EXPECT_EQ(fx::count(c, "SELECT COUNT(*) FROM canonical_fts f JOIN canonical_doc_ids d "
                             "ON d.doc_id=f.rowid JOIN canonical_entities e ON e.object=d.object "
                             "AND e.id=d.id WHERE f.entity_id=e.id AND f.object=e.object AND "
                             "f.title=e.title AND f.description=e.description AND f.note=e.note "
                             "AND f.url=e.url"),
                fx::count(c, "SELECT COUNT(*) FROM canonical_entities"))
          << "step " << step;
      EXPECT_EQ(fx::count(c, "SELECT COUNT(*) FROM canonical_fts"), fx::count(c, "SELECT COUNT(*) FROM canonical_entities"));

      auto graph = load_whole_entity_graph(c);
      ASSERT_TRUE(graph) << graph.error().text();
      const EntityGraph& g = *graph;
      // "0" stands for the top level and always exists.
      auto exists = [&](const RecordMap& m, const std::string& id) { return id == "0" || m.contains(id); };
      auto parent_of = [](const Record& r) {
        const std::string* p = r.parent();
        // A missing or blank parent, or "root", counts as the top level; privacy.cpp instead
        // treats "root" as an ordinary id.
        return !p || p->empty() || *p == "root" ? std::string("0") : *p;
      };
      for (const auto& [id, r] : g.bookmarks()) {
        EXPECT_TRUE(exists(g.collections(), parent_of(r))) << "step " << step << " bookmark " << id;
        for (const std::string& t : *r.tags) EXPECT_TRUE(g.tags().contains(t)) << "step " << step << " tag of " << id;
        for (const std::string& p : *r.pinned_collections)
          EXPECT_TRUE(g.collections().contains(p)) << "step " << step << " pin of " << id;
      }
      for (const auto& [id, r] : g.collections()) {
        EXPECT_TRUE(exists(g.collections(), parent_of(r))) << "step " << step << " collection " << id;
        // A collection's pinned collections must all still exist once deletes and merges have run.
        if (const Json* pins = json_path(&r.pinned_to_top, {"collections"})) {
          for (const Json& p : *pins) EXPECT_TRUE(g.collections().contains(p.get<std::string>())) << "step " << step;
        }
      }
      for (const auto& [id, r] : g.tags()) EXPECT_TRUE(exists(g.tags(), parent_of(r))) << "step " << step << " tag " << id;
      // A setting path that is absent passes; when it is present, every id it lists must be a
      // record of the given map.
      auto listed = [&](const char* key, std::initializer_list<std::string_view> path, const RecordMap& m) {
        if (const Json* l = json_path(g.setting(key), path)) {
          for (const Json& id : *l) EXPECT_TRUE(m.contains(id.get<std::string>())) << "step " << step << " " << key;
        }
      };
      listed("sidebar", {"pinned", "tags"}, g.tags());
      listed("sidebar", {"pinned", "collections"}, g.collections());
      listed("uiState", {"openTags"}, g.tags());
      listed("uiState", {"openCollections"}, g.collections());
      listed("privacy", {"privateData", "tags"}, g.tags());
      listed("privacy", {"privateData", "collections"}, g.collections());
      const Json* d = json_path(g.setting("collections"), {"defaultCollection"});
      // The default collection may be absent or null; otherwise it must still exist.
      EXPECT_TRUE(!d || d->is_null() || g.collections().contains(d->get<std::string>())) << "step " << step;
    });
  }
};

TEST_F(RandomPlansTest, EveryPlanLeavesTheLibraryWhole) {
  int changes = 0;
  for (int library = 0; library < 4; ++library) {
    open();
    with_conn([](sqlite::Database& c) {
      // The tables are emptied so the generated library is the only content before the first
      // check.
      ASSERT_TRUE(c.exec("DELETE FROM canonical_entities; DELETE FROM canonical_base_entities; "
                         "DELETE FROM mutation_outbox; DELETE FROM canonical_fts;").has_value());
    });
    generate();
    check_whole(-1);
    for (int step = 0; step < 30; ++step) {
      changes += random_plan() ? 1 : 0;
      // Step labels are library*100+step, so a failure message tells which library and which plan
      // broke it; -1 marks the freshly generated library.
      check_whole(library * 100 + step);
      // Stops at the first failure, so later steps do not bury it under follow-on messages.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Most random requests are refused; enough must go through to mean something.
  EXPECT_GT(changes, 30);
}

}  // namespace
}  // namespace tavrenlok::mutation_plans
