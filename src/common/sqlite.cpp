// RAII SQLite wrapper: see sqlite.h.
#include "common/sqlite.h"

#include <unordered_map>

#include "common/log.h"

namespace tavrenlok::sqlite {

namespace detail {
// The idle map holds statements not currently lent out, keyed by their SQL text. It is a multimap
// because two simultaneous uses of one text each get their own statement, and both may come back.
// The closed flag is read by statements that still hold the shared pointer after their database
// has closed.
struct StatementCache {
  std::unordered_multimap<std::string, sqlite3_stmt*> idle;
  bool closed = false;
};
}  // namespace detail

// Idle statements are finalized and the cache is marked closed before the connection goes.
// Statements still lent out then finalize themselves in release instead of returning to the cache,
// and sqlite3_close_v2 defers the real close until those are finalized.
void Database::close() {
  if (cache_) {
    for (auto& [sql, st] : cache_->idle) sqlite3_finalize(st);
    cache_->idle.clear();
    cache_->closed = true;
    cache_.reset();
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Database::~Database() { close(); }

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    // The current connection is closed first so that its handle and cache are released before
    // being overwritten.
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Result<Database> Database::open_with_flags(const std::string& path, int flags) {
  // c_str() would cut the path at the embedded NUL and open a different file from the one named.
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL character");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle, which carries the detailed message and must be
    // closed. Without a handle only the generic text for the code is available.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return fail(msg);
  }
  // Turns on extended result codes for this connection.
  sqlite3_extended_result_codes(db, 1);
  Database d;
  d.db_ = db;
  return d;
}

Result<Database> Database::open(const std::string& path) {
  return open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Result<Database> Database::open_read_only(const std::string& path) {
  return open_with_flags(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Error Database::last_error() const { return Error(db_ ? sqlite3_errmsg(db_) : "database is closed"); }

Status Database::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Status Database::set_busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(last_error());
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Passing the view's size means the SQL needs no terminator. Any text after the first statement
  // is not compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  return Statement(db_, st);
}

Result<Statement> Database::prepare_cached(std::string_view sql) {
  if (!cache_) cache_ = std::make_shared<detail::StatementCache>();
  std::string key(sql);
  sqlite3_stmt* st = nullptr;
  // An idle match is removed from the multimap so it is lent to one Statement at a time. If none
  // is idle, a fresh statement is prepared below.
  if (auto it = cache_->idle.find(key); it != cache_->idle.end()) {
    st = it->second;
    cache_->idle.erase(it);
  } else {
    // SQLITE_PREPARE_PERSISTENT hints that the statement will be kept and reused for a long time.
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) return fail(last_error());
  }
  Statement s(db_, st);
  // home_ and key_ are what let release return this statement to the same cache slot.
  s.home_ = cache_;
  s.key_ = std::move(key);
  return s;
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Database::changes() const { return sqlite3_changes64(db_); }
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Statement::release() {
  if (!st_) return;
  // While the cache is open, the statement is reset, which also ends any half-read result and its
  // table lock, and its bindings are cleared before it goes back under its key. The next borrower
  // therefore starts fresh.
  if (home_ && !home_->closed) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    home_->idle.emplace(std::move(key_), st_);
  } else {
    sqlite3_finalize(st_);
  }
  st_ = nullptr;
  home_.reset();
}

Statement::~Statement() { release(); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    db_ = std::exchange(o.db_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    bind_status_ = std::move(o.bind_status_);
    home_ = std::move(o.home_);
    key_ = std::move(o.key_);
  }
  return *this;
}

Error Statement::error() const { return Error(sqlite3_errmsg(db_)); }

// Only the first failing bind is recorded. Once bind_status_ holds an error, later binds are
// skipped entirely, and step returns that error.
#define TAV_BIND(call)                                                   \
  do {                                                                   \
    if (bind_status_ && (call) != SQLITE_OK) bind_status_ = fail(error()); \
  } while (0)

Statement& Statement::bind(int i, int64_t v) {
  TAV_BIND(sqlite3_bind_int64(st_, i, v));
  return *this;
}
Statement& Statement::bind(int i, double v) {
  TAV_BIND(sqlite3_bind_double(st_, i, v));
  return *this;
}
Statement& Statement::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view only has to live through this call.
  TAV_BIND(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind_blob(int i, std::string_view v) {
  TAV_BIND(sqlite3_bind_blob64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT));
  return *this;
}
Statement& Statement::bind_null(int i) {
  TAV_BIND(sqlite3_bind_null(st_, i));
  return *this;
}
#undef TAV_BIND

Result<bool> Statement::step() {
  // A bind error held back from earlier is returned here, without stepping.
  if (!bind_status_) return std::unexpected(bind_status_.error());
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = error();
  // The error is captured before the reset so that its message is not lost. The reset lets the
  // statement be stepped again.
  sqlite3_reset(st_);
  return std::unexpected(std::move(e));
}

Status Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  // The recorded bind error is cleared too, so the next round of binds starts clean.
  bind_status_ = {};
}

int Statement::column_count() const { return sqlite3_column_count(st_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int64_t Statement::column_int(int col) const { return sqlite3_column_int64(st_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(st_, col); }
std::string_view Statement::column_text_view(int col) const {
  // The text is fetched before its length so that sqlite3_column_bytes measures the converted
  // text. A NULL column yields a null pointer and therefore an empty view.
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
           : std::string_view();
}
std::string Statement::column_text(int col) const { return std::string(column_text_view(col)); }
std::optional<std::string> Statement::column_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_text(col);
}
std::string Statement::column_blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

Result<Transaction> Transaction::begin(Database& db, bool immediate) {
  TAV_TRY_STATUS(db.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!db_) return fail("transaction already finished");
  auto s = db_->exec("COMMIT");
  if (!s) {
    // When COMMIT fails, the transaction rolls back if it is still open and is marked finished, so
    // the destructor does nothing more.
    rollback();
    return s;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_) {
    if (db_->in_transaction()) {
      // SQLite has then rolled back on its own or will on close.
      if (auto undone = db_->exec("ROLLBACK"); !undone)
        log::line("rollback failed: ", undone.error().text());
    }
    // db_ is cleared on every path, so rollback runs at most once, whether called directly, after
    // a failed commit, or from the destructor.
    db_ = nullptr;
  }
}

Result<int64_t> query_int(Database& db, std::string_view sql) {
  TAV_TRY_ASSIGN(Statement st, db.prepare(sql));
  TAV_TRY_ASSIGN(bool row, st.step());
  // A query with no row is an error carrying kNoRowsText rather than a zero.
  if (!row) return fail(std::string(kNoRowsText));
  return st.column_int(0);
}

Result<std::optional<std::string>> query_opt_text(Database& db, std::string_view sql,
                                                  std::string_view param) {
  TAV_TRY_ASSIGN(Statement st, db.prepare(sql));
  st.bind(1, param);
  TAV_TRY_ASSIGN(bool row, st.step());
  // Having no row and having a NULL first column both come back as an empty optional.
  if (!row) return std::optional<std::string>();
  return st.column_opt_text(0);
}

}  // namespace tavrenlok::sqlite
