// The bookmark import: gathers every browser and legacy bookmark, then
// replaces the contents of the bookmarks table with them in one transaction
// on a connection of its own (readers see the old rows or the new ones,
// never a mix). Runs once at start-up on the "bookmark-import" thread and
// again for each refresh_bookmarks.
// Thread-safety: reentrant; concurrent imports meet only in the database
// file, where the busy timeout makes one wait for the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Starts the detached thread "bookmark-import"; fails with the system's
// text when the thread cannot be created.
Status start_bookmark_import(std::string database_path);

}  // namespace tavrenlok::bookmarks
