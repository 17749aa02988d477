// The bookmark import and its start-up thread: see bookmark_import.h.
#include "bookmarks/bookmark_import.h"

#include <pthread.h>

#include <limits>
#include <system_error>
#include <thread>

#include "app_state/local_database.h"
#include "common/log.h"
#include "common/time.h"

namespace tavrenlok::bookmarks {

namespace {

// Updating on a repeated id (rather than replacing the row) runs the
// update trigger, so the full-text table drops the earlier entry's terms.
constexpr std::string_view kUpsertSql =
    "INSERT INTO bookmarks(id, title, url, folder, source, imported_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, url = excluded.url, "
    "folder = excluded.folder, source = excluded.source, imported_at = excluded.imported_at";

}  // namespace

Result<uint32_t> write_bookmarks(const std::string& database_path,
                                 const std::vector<ImportedBookmark>& entries) {
  TAV_TRY_ASSIGN(sqlite::Database db, open_local_database(database_path));
  TAV_TRY_ASSIGN(sqlite::Transaction tx, sqlite::Transaction::begin(db));
  // Clearing first drops every entry that is no longer gathered, so an empty list empties the
  // table.
  TAV_TRY_STATUS(db.exec("DELETE FROM bookmarks"));
  TAV_TRY_ASSIGN(sqlite::Statement insert, db.prepare(kUpsertSql));
  const int64_t now = time::now_seconds();
  // A clock before the epoch is clamped to 0. Every row of one import shares this one value.
  const int64_t imported_at = now < 0 ? 0 : now;
  for (const ImportedBookmark& b : entries) {
    insert.bind(1, b.id).bind(2, b.title).bind(3, b.url).bind(4, b.folder).bind(5, b.source)
        .bind(6, imported_at);
    // An entry whose id repeats an earlier one's updates that row, so 8 entries can leave 6 rows.
    TAV_TRY_STATUS(insert.run());
    // Resetting lets the statement run again. The next iteration rebinds all six parameters.
    insert.reset();
  }
  TAV_TRY_STATUS(tx.commit());
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  // Counts entries, not rows, clamped to the uint32_t maximum.
  return static_cast<uint32_t>(entries.size() > kMax ? kMax : entries.size());
}

Result<uint32_t> import_browser_bookmarks(const std::string& database_path,
                                          const BookmarkSources& sources) {
  // Everything is read before the database is opened, so the write
  // transaction stays short.
  std::vector<ImportedBookmark> entries = gather_bookmarks(sources);
  return write_bookmarks(database_path, entries);
}

Result<uint32_t> import_browser_bookmarks(const std::string& database_path) {
  return import_browser_bookmarks(database_path, BookmarkSources::from_environment());
}

void bookmark_import_thread(const std::string& database_path) {
  auto r = import_browser_bookmarks(database_path);
  if (!r) log::line("bookmark import failed: ", r.error().text());
}

BookmarkImportThread::~BookmarkImportThread() {
  // A moved-from or already joined thread is not joinable, so join runs at most once.
  if (thread_.joinable()) thread_.join();
}

Result<std::shared_ptr<BookmarkImportThread>> start_bookmark_import(std::string database_path) {
  try {
    // The path is moved into the lambda, so the thread owns its copy.
    std::thread thread([path = std::move(database_path)] {
      // Linux caps thread names at 15 characters plus the terminator, and "bookmark-import" fits
      // exactly.
      pthread_setname_np(pthread_self(), "bookmark-import");
      bookmark_import_thread(path);
    });
    return std::make_shared<BookmarkImportThread>(std::move(thread));
  } catch (const std::system_error& e) {
    // std::thread throws std::system_error when it cannot start a thread, and that error's message
    // becomes the failure text.
    return fail(e.code().message());
  }
}

Status start_bookmark_import(StateRegistry& registry, std::string database_path) {
  TAV_TRY_ASSIGN(auto running, start_bookmark_import(std::move(database_path)));
  // The registry keeps the shared handle, so the join in the destructor runs once its last owner
  // is gone.
  registry.register_value(std::move(running));
  return {};
}

}  // namespace tavrenlok::bookmarks
