// The library store's database as the account commands use it: the cached
// user row of canonical_metadata, and the emptying of every library table
// with a fresh query index (logout, and a different user signing in).
// Thread-safety: takes the database's own locks in its order (sync lock,
// connection, query index); an instance is a view used by one call.
#pragma once

#include "auth/account_library.h"
#include "cloud_data/canonical_database.h"

namespace tavrenlok::auth {

// The library tables logout empties, in this order.
inline constexpr std::string_view kLibraryTables[] = {
    "canonical_fts",          "read_mode_cache",         "mutation_outbox",
    "activity_log",           "canonical_entities_staging", "canonical_entities",
    "canonical_base_entities", "canonical_doc_ids",      "dashboard_bookmark_order",
    "canonical_metadata"};

class CanonicalAccountLibrary final : public AccountLibrary {
 public:
  explicit CanonicalAccountLibrary(cloud_data::CanonicalDatabase& db) : db_(db) {}

  Result<std::optional<json::Json>> load_cached_user() override;
  Status store_cached_user(std::string_view user_json) override;
  boost::asio::awaitable<Status> clear_library() override;

 private:
  // Under the connection lock: the tables in one transaction, then the index.
  Status clear_tables_and_index();

  cloud_data::CanonicalDatabase& db_;
};

}  // namespace tavrenlok::auth
