// Test support: a library database in a temporary folder, filled record by
// record, with its index rebuilt on demand and get_data called on JSON
// request text. Header-only, for the module's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud_data/canonical_database.h"
#include "cloud_data/get_data.h"
#include "cloud_data/index_bootstrap.h"
#include "cloud_data/metadata.h"

namespace tavrenlok::cloud_data::testing {

// The database lives in an mkdtemp folder; add and add_raw write live and full-text rows directly,
// and the query index sees them only after reindex().
class LibraryDb {
 public:
  LibraryDb() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrenlok-library-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place and returns that same buffer, which is then
    // copied into folder_.
    folder_ = mkdtemp(pattern.data());
    auto db = open_canonical_database_in(folder_);
    if (!db) throw std::runtime_error(db.error().text());
    db_ = std::move(*db);
  }
  ~LibraryDb() {
    // The handle is released before the folder is removed, so the database is closed before its
    // files are deleted.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  LibraryDb(const LibraryDb&) = delete;
  LibraryDb& operator=(const LibraryDb&) = delete;

  CanonicalDatabase& db() { return *db_; }
  const std::string& folder() const { return folder_; }

  // A live record with its text columns taken from the data and its
  // full-text row; the index sees it after reindex().
  void add(const std::string& object, const std::string& data) {
    Json j = Json::parse(data);
    // A column takes its value only when the key holds a string; a missing or non-string value
    // gives "". The _id key must be present, or at() throws.
    auto text = [&](const char* k) {
      auto it = j.find(k);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    add_raw(object, j.at("_id").get<std::string>(), json::write_value(j), text("title"),
            text("description"), text("note"), text("url"));
  }

  void add_raw(const std::string& object, const std::string& id, const std::string& data,
               const std::string& title = "", const std::string& description = "",
               const std::string& note = "", const std::string& url = "") {
    auto conn = db_->connection.lock();
    auto st = (*conn)->prepare(
        "INSERT OR REPLACE INTO canonical_entities(object,id,data,title,description,note,url) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7)");
    st->bind_all(object, id, data, title, description, note, url);
    if (!st->run()) throw std::runtime_error("insert failed");
    // The INSERT OR REPLACE above leaves canonical_fts untouched, so any earlier full-text row for
    // the record is deleted first; without this, adding the same record again would leave two
    // full-text rows.
    auto del = (*conn)->prepare("DELETE FROM canonical_fts WHERE object=?1 AND entity_id=?2");
    del->bind_all(object, id);
    if (!del->run()) throw std::runtime_error("full-text delete failed");
    // The full-text row is copied from the live row just written, with no rowid given.
    auto fts = (*conn)->prepare(
        "INSERT INTO canonical_fts(entity_id,object,title,description,note,url) SELECT "
        "id,object,title,description,note,url FROM canonical_entities WHERE object=?1 AND id=?2");
    fts->bind_all(object, id);
    if (!fts->run()) throw std::runtime_error("fts insert failed");
  }

  // A fresh index over the live records, installed as a promotion would.
  void reindex() {
    auto conn = db_->connection.lock();
    // The index is built under the connection lock and then swapped in under the index's write
    // lock, so the connection lock is taken first.
    auto index = bootstrap_query_index(**conn);
    if (!index) throw std::runtime_error(index.error().text());
    auto guard = db_->query_index.write();
    **guard = std::move(*index);
  }

  Status exec(const std::string& sql) {
    TAV_TRY_ASSIGN(auto conn, db_->connection.lock());
    return conn->exec(sql);
  }

  Status set_metadata(const std::string& key, const std::string& value) {
    TAV_TRY_ASSIGN(auto conn, db_->connection.lock());
    return write_metadata(*conn, key, value);
  }

  Result<json::JsonText> get_data(const std::string& request) {
    // A request that fails the strict parse or decode is returned as that failure, and get_data is
    // never called.
    TAV_TRY_ASSIGN(json::Document doc, json::parse_strict(request));
    TAV_TRY_ASSIGN(GetDataRequest r, GetDataRequest::decode(doc, doc.value));
    return cloud_data::get_data(*db_, std::move(r));
  }

 private:
  std::string folder_;
  std::unique_ptr<CanonicalDatabase> db_;
};

}  // namespace tavrenlok::cloud_data::testing
