// The launcher's last search pages, kept so that the next keystroke that
// repeats a request (the same text and limit: typing a letter, deleting it,
// the launcher opened again) answers without going back to the full-text
// index. A kept page is only ever answered for the database state it was
// read from: any write through the connection (its total change count) or
// committed by another connection (PRAGMA data_version) drops every page.
//
// Thread-safety: none of its own; it lives beside the connection it serves
// and is used only while that connection's lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

// One candidate row of the launcher search: the record's id, data and text
// columns.
struct LibrarySearchRow {
  std::string id, data, title, description, url;
};

class LauncherSearchCache {
 public:
  // At most this many pages are kept; a further one starts the set over.
  static constexpr size_t kMaxPages = 64;

  // The page kept for `key`, when one was kept for the state `conn` is in
  // now; every page is dropped first when the state moved on. The pointer
  // stays valid until the next call on the cache.
  Result<const std::vector<LibrarySearchRow>*> find(sqlite::Database& conn,
                                                    const std::string& key);

  // Keeps `rows` as the page for `key` in the state the last find saw;
  // call it only after a find on the same connection with no write between.
  void keep(const std::string& key, std::vector<LibrarySearchRow> rows);

  size_t size() const { return pages_.size(); }

 private:
  struct Stamp {
    const void* connection = nullptr;
    int64_t own_changes = -1;
    int64_t data_version = -1;
    bool operator==(const Stamp&) const = default;
  };
  static Result<Stamp> stamp_of(sqlite::Database& conn);

  Stamp stamp_;
  std::unordered_map<std::string, std::vector<LibrarySearchRow>> pages_;
};

}  // namespace tavrenlok::cloud_data
