// The account commands' view of the library database: see
// canonical_account_library.h.
#include "auth/canonical_account_library.h"

namespace tavrenlok::auth {

namespace {

constexpr std::string_view kStoreCachedUser =
    "INSERT INTO canonical_metadata(key, value) VALUES ('cached_user', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace

Result<std::optional<json::Json>> CanonicalAccountLibrary::load_cached_user() {
  return cloud_data::load_cached_user(db_);
}

Status CanonicalAccountLibrary::store_cached_user(std::string_view user_json) {
  TAV_TRY_ASSIGN(auto connection, db_.connection.lock());
  TAV_TRY_ASSIGN(sqlite::Statement statement, connection->prepare(kStoreCachedUser));
  statement.bind(1, user_json);
  return statement.run();
}

boost::asio::awaitable<Status> CanonicalAccountLibrary::clear_library() {
  // Waits while a push, pull or snapshot download holds the library.
  AsyncMutex::Guard sync = co_await db_.sync_lock.lock();
  Status cleared = clear_tables_and_index();
  sync.unlock();
  co_return cleared;
}

Status CanonicalAccountLibrary::clear_tables_and_index() {
  TAV_TRY_ASSIGN(auto connection, db_.connection.lock());
  {
    TAV_TRY_ASSIGN(sqlite::Transaction transaction, sqlite::Transaction::begin(*connection));
    for (std::string_view table : kLibraryTables)
      TAV_TRY_STATUS(connection->exec("DELETE FROM " + std::string(table)));
    TAV_TRY_STATUS(transaction.commit());
  }
  // The tables are empty now, whatever happens to the index.
  TAV_TRY_ASSIGN(auto index, db_.query_index.write());
  *index = cloud_data::QueryIndex();
  return {};
}

}  // namespace tavrenlok::auth
