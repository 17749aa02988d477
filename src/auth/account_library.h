// What the account commands need of the library database: the cached user
// kept in its metadata, and the emptying of the whole library at logout (or
// when another user signs in). The library store's CanonicalDatabase is
// adapted to it by CanonicalAccountLibrary; tests may use their own.
// Thread-safety: implementations take the library's own locks; callers hold
// none of the session service's locks while calling.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::auth {

class AccountLibrary {
 public:
  virtual ~AccountLibrary() = default;

  // The "cached_user" metadata row as JSON; none when the row is missing.
  // Fails with the poison text, the JSON reader's text or a database error.
  virtual Result<std::optional<json::Json>> load_cached_user() = 0;

  // Writes `user_json` (compact JSON text) as the "cached_user" row under
  // the connection lock.
  virtual Status store_cached_user(std::string_view user_json) = 0;

  // Under the library's asynchronous sync lock (waiting for a push, pull or
  // snapshot that holds it) and its connection lock, deletes every row of
  // the library tables in one transaction, then puts an empty query index
  // in place; releases the connection, then the sync lock. Fails with the
  // poison text or the database error's text (the transaction then rolled
  // back; for a poisoned index lock the tables are already empty).
  virtual boost::asio::awaitable<Status> clear_library() = 0;
};

}  // namespace tavrenlok::auth
