// The history database's format and connection opening: see local_database.h.
#include "app_state/local_database.h"

namespace tavrenlok {

namespace {

// Every statement uses IF NOT EXISTS, so running the batch again adds nothing. Each FTS5 table is
// an external-content index over its table, keyed by rowid. Triggers mirror inserts, and mirror
// deletes through the 'delete' command with the old values. The clipboard update trigger fires
// only when content changes, so pinning or counting leaves the index alone. The bookmarks trigger
// fires on any update. Bookmarks key the index by rowid because their id is TEXT.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS clipboard_items (
    id INTEGER PRIMARY KEY,
    content TEXT NOT NULL,
    content_hash TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    copy_count INTEGER NOT NULL DEFAULT 1,
    pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1))
);
CREATE INDEX IF NOT EXISTS idx_clipboard_created ON clipboard_items(pinned DESC, created_at DESC);
CREATE VIRTUAL TABLE IF NOT EXISTS clipboard_fts USING fts5(
    content,
    content='clipboard_items',
    content_rowid='id',
    tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS clipboard_ai AFTER INSERT ON clipboard_items BEGIN
    INSERT INTO clipboard_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS clipboard_ad AFTER DELETE ON clipboard_items BEGIN
    INSERT INTO clipboard_fts(clipboard_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER IF NOT EXISTS clipboard_au AFTER UPDATE OF content ON clipboard_items BEGIN
    INSERT INTO clipboard_fts(clipboard_fts, rowid, content) VALUES ('delete', old.id, old.content);
    INSERT INTO clipboard_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TABLE IF NOT EXISTS bookmarks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    url TEXT NOT NULL,
    folder TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL,
    imported_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_bookmark_source ON bookmarks(source);
CREATE VIRTUAL TABLE IF NOT EXISTS bookmarks_fts USING fts5(
    title,
    url,
    folder,
    source,
    content='bookmarks',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS bookmarks_ai AFTER INSERT ON bookmarks BEGIN
    INSERT INTO bookmarks_fts(rowid, title, url, folder, source)
    VALUES (new.rowid, new.title, new.url, new.folder, new.source);
END;
CREATE TRIGGER IF NOT EXISTS bookmarks_ad AFTER DELETE ON bookmarks BEGIN
    INSERT INTO bookmarks_fts(bookmarks_fts, rowid, title, url, folder, source)
    VALUES ('delete', old.rowid, old.title, old.url, old.folder, old.source);
END;
CREATE TRIGGER IF NOT EXISTS bookmarks_au AFTER UPDATE ON bookmarks BEGIN
    INSERT INTO bookmarks_fts(bookmarks_fts, rowid, title, url, folder, source)
    VALUES ('delete', old.rowid, old.title, old.url, old.folder, old.source);
    INSERT INTO bookmarks_fts(rowid, title, url, folder, source)
    VALUES (new.rowid, new.title, new.url, new.folder, new.source);
END;
)sql";

constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode=WAL;\n"
    "         PRAGMA synchronous=NORMAL;\n"
    "         PRAGMA foreign_keys=ON;\n"
    "         PRAGMA temp_store=MEMORY;\n"
    "         PRAGMA cache_size=-16000;";

}  // namespace

// Both functions return views of static constants, valid for the life of the program.
std::string_view local_schema_sql() { return kSchema; }
std::string_view local_connection_settings_sql() { return kConnectionSettings; }

Result<sqlite::Database> open_local_database(const std::string& path) {
  // Multi-thread mode, no URI names: each connection belongs to one thread.
  TAV_TRY_ASSIGN(sqlite::Database db,
                 sqlite::Database::open_with_flags(
                     path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  // A write that meets another connection's lock is retried for up to 3000 ms before it fails.
  TAV_TRY_STATUS(db.set_busy_timeout(3000));
  TAV_TRY_STATUS(db.exec(kConnectionSettings));
  return db;
}

// Needs a connection from open_local_database. Rerunning the batch on an existing file creates
// nothing new.
Status apply_local_schema(sqlite::Database& db) { return db.exec(kSchema); }

}  // namespace tavrenlok
