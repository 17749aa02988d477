// Test fixture of the sync tests (header-only, included by tests only): a
// real library database, the fake cloud service, and a session service
// signed in against it, with helpers to make local changes the way the
// mutation engine records them and to read the outbox back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "common/runtime.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/memory/memory_platform.h"
#include "mutations/change_upkeep.h"
#include "mutations/index_refresh.h"
#include "mutations/operations.h"
#include "mutations/test_canonical.h"

namespace tavrenlok::sync::fixture {

// The mutation engine and its library fixtures, under this name too.
using namespace mutations;
using namespace mutations::fixture;

struct OutboxRow {
  std::string id;
  std::string status;
  int64_t retry_count = 0;
  std::optional<std::string> error;
};

class SyncTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    auto endpoints = auth::resolve_cloud_endpoints(server.api_base());
    ASSERT_TRUE(endpoints.has_value()) << endpoints.error().text();
    auto service = auth::create_auth_service(secrets, *endpoints);
    ASSERT_TRUE(service.has_value()) << service.error().text();
    auth = *service;
    token = fake_cloud::sign_in_directly(server, {"u1", "a@example.com", "A"});
    ASSERT_TRUE(auth->save_session(token).has_value());
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return Runtime::shared().block_on(std::move(task));
  }

  // The service's epoch and position as the library's own, as after a
  // snapshot.
  void set_cursor(std::optional<std::string> epoch, int64_t last_applied) {
    with_conn([&](sqlite::Database& c) {
      if (epoch) {
        auto st = c.prepare("INSERT OR REPLACE INTO canonical_metadata(key,value) VALUES ('sync_epoch',?1)");
        ASSERT_TRUE(st && st->bind(1, *epoch).run());
      } else {
        ASSERT_TRUE(c.exec("DELETE FROM canonical_metadata WHERE key='sync_epoch'"));
      }
      auto st = c.prepare(
          "INSERT OR REPLACE INTO canonical_metadata(key,value) VALUES ('last_applied_sync_id',?1)");
      ASSERT_TRUE(st && st->bind(1, std::to_string(last_applied)).run());
    });
  }

  // A local change as the mutation engine records it: applied to the live
  // records and queued in the outbox, in one transaction.
  void local_change(const std::string& mutation_id, const std::string& operations) {
    with_conn([&](sqlite::Database& c) {
      auto tx = sqlite::Transaction::begin(c);
      ASSERT_TRUE(tx.has_value());
      auto ops = json::parse(operations);
      ASSERT_TRUE(ops.has_value());
      auto keys = apply_operations(c, RecordTable::Live, *ops, false);
      ASSERT_TRUE(keys.has_value()) << keys.error().text();
      auto st = c.prepare(
          "INSERT INTO mutation_outbox(mutation_id,client_seq,operations,status,retry_count,"
          "created_at,updated_at) VALUES (?1,(SELECT COALESCE(MAX(client_seq),0)+1 FROM "
          "mutation_outbox),?2,'pending',0,0,0)");
      ASSERT_TRUE(st && st->bind(1, mutation_id).bind(2, operations).run());
      ASSERT_TRUE(mutations::refresh_fts_rows(c, *keys));
      ASSERT_TRUE(tx->commit());
      mutations::refresh_index_after_commit(db(), c, *keys);
    });
  }

  std::vector<OutboxRow> outbox() {
    return with_conn([&](sqlite::Database& c) {
      std::vector<OutboxRow> rows;
      auto st = c.prepare(
          "SELECT mutation_id,status,retry_count,error_message FROM mutation_outbox ORDER BY client_seq");
      while (st && *st->step())
        rows.push_back({st->column_text(0), st->column_text(1), st->column_int(2), st->column_opt_text(3)});
      return rows;
    });
  }

  std::optional<std::string> metadata(const std::string& key) {
    return with_conn([&](sqlite::Database& c) {
      auto v = sqlite::query_opt_text(c, "SELECT value FROM canonical_metadata WHERE key=?1", key);
      EXPECT_TRUE(v.has_value());
      return v ? *v : std::nullopt;
    });
  }

  std::vector<std::string> request_paths() {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path.starts_with("/api/sync/")) out.push_back(r.method + " " + r.path);
    return out;
  }

  fake_cloud::Server server;
  platform::memory::MemorySecretStore secrets;
  std::shared_ptr<auth::AuthService> auth;
  std::string token;
};

inline std::string create_op(const std::string& object, const std::string& id,
                             const std::string& title) {
  return R"([{"kind":"create","object":")" + object + R"(","records":[{"_id":")" + id +
         R"(","title":")" + title + R"("}]}])";
}

}  // namespace tavrenlok::sync::fixture
