// The pending import refresh on a real library database: the decision
// table, checked on both the answer and the stored text after each call.
#include "import_service/pending_import_refresh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_data/metadata.h"
#include "cloud_services/cloud_test_support.h"
#include "support/temp_dir.h"

namespace tavrenlok::import_service {
namespace {

using cloud_services::testing::record;

// A fresh library database in its own temporary folder.
struct Library {
  tavrenlok::testing::TempDir folder;
  std::unique_ptr<cloud_data::CanonicalDatabase> db;
  Library() {
    auto opened = cloud_data::open_canonical_database_in(folder.path());
    EXPECT_TRUE(opened) << opened.error().text();
    db = std::move(*opened);
  }
  // No value deletes the row, which is not the same as storing the empty text.
  void put(std::string_view key, std::optional<std::string> value) {
    auto conn = db->connection.lock();
    if (value) {
      ASSERT_TRUE(cloud_data::write_metadata(**conn, key, *value));
    } else {
      auto st = (*conn)->prepare("DELETE FROM canonical_metadata WHERE key = ?1");
      st->bind(1, key);
      ASSERT_TRUE(st->run());
    }
  }
  // The raw stored text, or none when the row is absent.
  std::optional<std::string> stored() {
    auto conn = db->connection.lock();
    return *cloud_data::read_metadata_text(**conn, "pendingImportRefresh");
  }
};

// value matches sync_epoch "e2" only through importResult.sync.epoch, and job adds a string
// archiveJobId; note that blank text answers null but stays, "TRUE" does not hold the entry back,
// a numeric archiveJobId is cleared like no job, and a numeric epoch never matches.
TEST(PendingImportRefresh, DecisionTable) {
  const std::string value = R"({"importId":"i","importResult":{"sync":{"epoch":"e2"}}})";
  const std::string job = R"({"archiveJobId":"j","importResult":{"sync":{"epoch":"e2"}}})";
  // Each row gives the stored entry, sync_epoch and bootstrapIncomplete (none means no row), then
  // the expected answer and the stored text afterwards.
  struct Case {
    std::optional<std::string> stored, sync_epoch, bootstrap;
    const char* answer;
    std::optional<std::string> after;
  } cases[] = {
      {std::nullopt, "e2", std::nullopt, "null", std::nullopt},
      {"", "e2", std::nullopt, "null", ""},
      {"   ", "e2", std::nullopt, "null", "   "},
      {"{not json", "e2", std::nullopt, "null", ""},
      {value, "e2", std::nullopt, "null", ""},
      {value, "e1", std::nullopt, value.c_str(), value},
      {value, std::nullopt, std::nullopt, value.c_str(), value},
      {value, "e2", "true", value.c_str(), value},
      {value, "e2", "TRUE", "null", ""},
      {job, "e2", "1", R"({"archiveJobId":"j","importResult":{"sync":{"epoch":"e2"}},"refreshed":true})", job},
      {R"({"archiveJobId":5,"importResult":{"sync":{"epoch":"e2"}}})", "e2", std::nullopt, "null", ""},
      {R"({"importResult":{"sync":{"epoch":2}}})", "2", std::nullopt, R"({"importResult":{"sync":{"epoch":2}}})",
       R"({"importResult":{"sync":{"epoch":2}}})"},
  };
  // Every case starts from an empty library, so no row carries over from an earlier case.
  for (const auto& c : cases) {
    Library lib;
    lib.put("pendingImportRefresh", c.stored);
    lib.put("sync_epoch", c.sync_epoch);
    lib.put("bootstrapIncomplete", c.bootstrap);
    auto a = get_pending_import_refresh(*lib.db);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->text, c.answer) << c.stored.value_or("(none)");
    EXPECT_EQ(lib.stored(), c.after) << c.stored.value_or("(none)");
    // Asking again gives the same answer.
    EXPECT_EQ(get_pending_import_refresh(*lib.db)->text, c.answer);
  }
}

// Stored text is compact with sorted keys and comes back as is while no epoch applies; any JSON
// value is accepted, null clears, and the array form is refused.
TEST(PendingImportRefresh, SetStoresCompactSortedJsonOrClears) {
  Library lib;
  ASSERT_TRUE(set_pending_import_refresh(*lib.db, *record<SetPendingImportRequest>(R"({"data":{"b":1, "a":[1, 2]}})")));
  EXPECT_EQ(lib.stored(), R"({"a":[1,2],"b":1})");
  EXPECT_EQ(get_pending_import_refresh(*lib.db)->text, R"({"a":[1,2],"b":1})");
  ASSERT_TRUE(set_pending_import_refresh(*lib.db, *record<SetPendingImportRequest>(R"({"data":"text"})")));
  EXPECT_EQ(get_pending_import_refresh(*lib.db)->text, R"("text")");
  ASSERT_TRUE(set_pending_import_refresh(*lib.db, *record<SetPendingImportRequest>(R"({"data":null})")));
  EXPECT_EQ(lib.stored(), "");
  EXPECT_EQ(record<SetPendingImportRequest>("[1,2]").error().text(),
            "invalid type: sequence, expected struct SetPendingImportRequest");
}

}  // namespace
}  // namespace tavrenlok::import_service
