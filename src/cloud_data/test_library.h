// Test support for the library store: a temporary private folder holding a
// library file, removed afterwards, and direct SQL on that file for seeding
// and inspecting rows behind the handle's back. Tests only; one test thread
// per TempLibrary.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "cloud_data/canonical_database.h"
#include "cloud_data/schema.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data::testing {

class TempLibrary {
 public:
  TempLibrary() {
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("tav-library-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder_);
    path_ = (folder_ / "accounts" / "local" / std::string(kCanonicalDatabaseFileName)).string();
  }
  ~TempLibrary() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& path() const { return path_; }

  Result<std::unique_ptr<CanonicalDatabase>> open() const { return open_canonical_database(path_); }

  // A separate connection to the file (the schema applied first when asked).
  sqlite::Database connect(bool with_schema = true) const {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    auto db = sqlite::Database::open(path_);
    if (!db) throw std::runtime_error(db.error().text());
    if (with_schema) {
      auto st = apply_canonical_schema(*db);
      if (!st) throw std::runtime_error(st.error().text());
    }
    return std::move(*db);
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// Runs SQL that must succeed.
inline void exec(sqlite::Database& db, const std::string& sql) {
  auto st = db.exec(sql);
  if (!st) throw std::runtime_error(st.error().text() + " in: " + sql);
}

inline void put_live(sqlite::Database& db, const std::string& object, const std::string& id,
                     const std::string& data, const std::string& title = "") {
  auto st = db.prepare(
      "INSERT OR REPLACE INTO canonical_entities(object,id,data,title) VALUES (?1,?2,?3,?4)");
  if (!st) throw std::runtime_error(st.error().text());
  st->bind_all(object, id, data, title);
  auto r = st->run();
  if (!r) throw std::runtime_error(r.error().text());
}

inline int64_t count(sqlite::Database& db, const std::string& sql) {
  auto n = sqlite::query_int(db, sql);
  if (!n) throw std::runtime_error(n.error().text());
  return *n;
}

}  // namespace tavrenlok::cloud_data::testing
