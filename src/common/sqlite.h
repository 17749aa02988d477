// A thin RAII layer over the SQLite C API. Errors are the library's own
// message texts (sqlite3_errmsg), which the interface shows as they are; a
// query that expects a row and finds none answers "Query returned no rows".
// Thread-safety: a Database is used by one thread at a time (connections are
// opened without SQLite's internal mutex); guard it with a lock when shared.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tavrenlok::sqlite {

inline constexpr std::string_view kNoRowsText = "Query returned no rows";

class Statement;

namespace detail {
// Prepared statements of one connection kept for reuse by prepare_cached;
// shared with the statements handed out so that a statement outliving its
// connection's handle is finalized instead of returned.
struct StatementCache;
}  // namespace detail

class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Read-write, created when missing, multi-thread mode (no connection mutex).
  static Result<Database> open(const std::string& path);
  static Result<Database> open_read_only(const std::string& path);
  static Result<Database> open_with_flags(const std::string& path, int flags);

  Status exec(std::string_view sql);  // one or more statements, no results
  Status set_busy_timeout(int ms);
  Result<Statement> prepare(std::string_view sql);
  // A statement kept prepared across uses: when the returned Statement goes
  // it is reset and kept, and the next prepare_cached of the same text takes
  // it again (a text in use twice at once gets a second statement).
  Result<Statement> prepare_cached(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }
  Error last_error() const;

 private:
  void close();
  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  ~Statement();
  Statement(Statement&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)),
        bind_status_(std::move(o.bind_status_)), home_(std::move(o.home_)), key_(std::move(o.key_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in SQL ("?1").
  Statement& bind(int i, int64_t v);
  Statement& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Statement& bind(int i, double v);
  Statement& bind(int i, std::string_view v);
  Statement& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Statement& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Statement& bind_blob(int i, std::string_view bytes);
  Statement& bind_null(int i);
  Statement& bind(int i, const std::optional<std::string>& v) {
    return v ? bind(i, std::string_view(*v)) : bind_null(i);
  }
  template <typename... A>
  Statement& bind_all(A&&... args) {
    int i = 0;
    (bind(++i, std::forward<A>(args)), ...);
    return *this;
  }

  // true: a row is ready; false: done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();
  // Back to the start, bindings cleared. It cannot fail: sqlite3_reset only
  // repeats the error of the last step, which that step already answered.
  void reset();

  int column_count() const;
  bool is_null(int col) const;
  int64_t column_int(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  std::string_view column_text_view(int col) const;  // valid until next step
  std::optional<std::string> column_opt_text(int col) const;
  std::string column_blob(int col) const;

  sqlite3_stmt* handle() const { return st_; }

 private:
  friend class Database;
  Error error() const;
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  Status bind_status_ = {};
  std::shared_ptr<detail::StatementCache> home_;  // set for cached statements
  std::string key_;
};

// BEGIN (deferred or immediate) ... COMMIT, rolled back on destruction
// unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, bool immediate = false);
  ~Transaction();
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Status commit();
  void rollback();
  Database& db() { return *db_; }

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

// Convenience: first column of the first row as an integer / text.
Result<int64_t> query_int(Database& db, std::string_view sql);
Result<std::optional<std::string>> query_opt_text(Database& db, std::string_view sql,
                                                  std::string_view param);

}  // namespace tavrenlok::sqlite
