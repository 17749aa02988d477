// Per-connection extras: see connection_extras.h.
#include "cloud_data/connection_extras.h"

#include <mutex>
#include <unordered_map>

namespace tavrenlok::cloud_data {

namespace {

std::mutex extras_mutex;
std::unordered_map<sqlite3*, std::unique_ptr<ConnectionExtras>>& all_extras() {
  static auto* map = new std::unordered_map<sqlite3*, std::unique_ptr<ConnectionExtras>>();
  return *map;
}

// Never used to compare anything: the collation exists for its destructor,
// which SQLite calls while it closes the connection.
int never_compares(void*, int, const void*, int, const void*) { return 0; }

void forget_connection(void* handle) {
  std::unique_ptr<ConnectionExtras> gone;
  {
    std::lock_guard lock(extras_mutex);
    auto it = all_extras().find(static_cast<sqlite3*>(handle));
    if (it == all_extras().end()) return;
    gone = std::move(it->second);
    all_extras().erase(it);
  }
  // Stops the checkpointer outside the map's lock.
  gone.reset();
}

}  // namespace

Result<ConnectionExtras*> connection_extras(sqlite::Database& conn) {
  sqlite3* handle = conn.handle();
  {
    std::lock_guard lock(extras_mutex);
    auto it = all_extras().find(handle);
    if (it != all_extras().end()) return it->second.get();
  }
  int rc = sqlite3_create_collation_v2(handle, "tavrenlok_connection_extras", SQLITE_UTF8, handle,
                                       never_compares, forget_connection);
  if (rc != SQLITE_OK) return fail(conn.last_error());
  std::lock_guard lock(extras_mutex);
  auto& slot = all_extras()[handle];
  if (!slot) slot = std::make_unique<ConnectionExtras>();
  return slot.get();
}

}  // namespace tavrenlok::cloud_data
