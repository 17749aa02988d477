// What the library keeps beside one SQLite connection for as long as that
// connection is open: the launcher's kept search pages and the background
// log checkpointer. They are freed when the connection closes (SQLite calls
// the destructor of a connection-private collation then), so a connection
// opened later at the same address never finds the old ones.
//
// Thread-safety: call connection_extras, and use the extras, only while
// holding the connection's lock.
#pragma once

#include <memory>

#include "cloud_data/launcher_search_cache.h"
#include "cloud_data/wal_checkpointer.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

struct ConnectionExtras {
  LauncherSearchCache search_pages;
  // None until started; stopped before the connection closes.
  std::unique_ptr<WalCheckpointer> wal_checkpointer;
};

// The extras of `conn`, made on first use.
Result<ConnectionExtras*> connection_extras(sqlite::Database& conn);

}  // namespace tavrenlok::cloud_data
