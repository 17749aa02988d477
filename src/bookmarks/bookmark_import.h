// The bookmark import: gathers every browser and legacy bookmark, then
// replaces the contents of the bookmarks table with them in one transaction
// on a connection of its own (readers see the old rows or the new ones,
// never a mix). Runs once at start-up on the "bookmark-import" thread and
// again for each refresh_bookmarks.
// Thread-safety: reentrant; concurrent imports meet only in the database
// file, where the busy timeout makes one wait for the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_state/state_registry.h"
#include "bookmarks/bookmark_sources.h"
#include "bookmarks/imported_bookmark.h"
#include "common/result.h"

namespace tavrenlok::bookmarks {

// Replaces the table's rows with `entries` (a later entry with the id of an
// earlier one updates that row). Answers the number of entries.
Result<uint32_t> write_bookmarks(const std::string& database_path,
                                 const std::vector<ImportedBookmark>& entries);

// One import from `sources` into the history database at `database_path`.
Result<uint32_t> import_browser_bookmarks(const std::string& database_path,
                                          const BookmarkSources& sources);
// The same, from the folders the environment names.
Result<uint32_t> import_browser_bookmarks(const std::string& database_path);

// The start-up thread's body: one import; a failure becomes the standard
// error line "bookmark import failed: <text>".
void bookmark_import_thread(const std::string& database_path);

// The running start-up import. Destroying the handle waits for the thread:
// one import is bounded work, and a thread left running at exit would
// still be writing the database while the process tears down.
class BookmarkImportThread {
 public:
  explicit BookmarkImportThread(std::thread thread) : thread_(std::move(thread)) {}
  ~BookmarkImportThread();
  BookmarkImportThread(const BookmarkImportThread&) = delete;
  BookmarkImportThread& operator=(const BookmarkImportThread&) = delete;

 private:
  std::thread thread_;
};

// Starts the thread "bookmark-import"; fails with the system's text when
// the thread cannot be created.
Result<std::shared_ptr<BookmarkImportThread>> start_bookmark_import(std::string database_path);

// The setup step's hook: starts the import and registers its handle in
// `registry`, so the thread is joined when the registry goes.
Status start_bookmark_import(StateRegistry& registry, std::string database_path);

}  // namespace tavrenlok::bookmarks
