// One bookmark imported from a browser profile or a legacy database, as the
// bookmarks table stores it and the interface receives it. Its id is the
// SHA-256 of source, url and folder, so renaming keeps it and moving
// changes it.
// Thread-safety: values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::bookmarks {

struct ImportedBookmark {
  std::string id;
  std::string title;
  std::string url;
  std::string folder;
  std::string source;
  bool operator==(const ImportedBookmark&) const = default;
};

// The title is trimmed of Unicode white space; the rest stays as given.
ImportedBookmark make_bookmark_entry(std::string_view source, std::string_view title,
                                     std::string_view url, std::string_view folder);

// Rows of id, title, url, folder, source (all text); the first row that
// cannot be read, or a failing step, ends it with that error.
Result<std::vector<ImportedBookmark>> collect_bookmark_rows(sqlite::Statement& st);

// {"id":..,"title":..,"url":..,"folder":..,"source":..}
json::JsonText serialize_imported_bookmark(const ImportedBookmark& b);
json::JsonText serialize_imported_bookmarks(const std::vector<ImportedBookmark>& list);

}  // namespace tavrenlok::bookmarks
