// Imported bookmark entries: see imported_bookmark.h.
#include "bookmarks/imported_bookmark.h"

#include "common/ids.h"
#include "common/json_array.h"
#include "common/sqlite_columns.h"
#include "common/text.h"

namespace tavrenlok::bookmarks {

// The id hashes source, url and folder joined by NUL bytes, and leaves the title out, so a renamed
// title keeps its id. For example, source "A", url "u" and folder "f" give the 5-byte key
// "A\0u\0f". The separators keep ("ab","c") apart from ("a","bc") as long as no part holds a NUL
// byte.
ImportedBookmark make_bookmark_entry(std::string_view source, std::string_view title,
                                     std::string_view url, std::string_view folder) {
  std::string key;
  // The reserved length is exact: the three parts plus the two NUL separators.
  key.reserve(source.size() + url.size() + folder.size() + 2);
  key.append(source).push_back('\0');
  key.append(url).push_back('\0');
  key.append(folder);
  // The braced fields follow the struct's declaration order: id, title, url, folder, source.
  return ImportedBookmark{ids::sha256_hex(key), std::string(text::trim_unicode_whitespace(title)),
                          std::string(url), std::string(folder), std::string(source)};
}

// Column indexes 0 to 4 must match the SELECT order id, title, url, folder, source. Any failure
// returns through the macro, so the rows gathered so far are dropped.
Result<std::vector<ImportedBookmark>> collect_bookmark_rows(sqlite::Statement& st) {
  std::vector<ImportedBookmark> out;
  while (true) {
    TAV_TRY_ASSIGN(bool has_row, st.step());
    if (!has_row) return out;
    ImportedBookmark b;
    TAV_TRY_ASSIGN(b.id, sqlite::read_text(st, 0));
    TAV_TRY_ASSIGN(b.title, sqlite::read_text(st, 1));
    TAV_TRY_ASSIGN(b.url, sqlite::read_text(st, 2));
    TAV_TRY_ASSIGN(b.folder, sqlite::read_text(st, 3));
    TAV_TRY_ASSIGN(b.source, sqlite::read_text(st, 4));
    out.push_back(std::move(b));
  }
}

// The key order is fixed by the order of the writer calls, so equal bookmarks always give
// identical text.
json::JsonText serialize_imported_bookmark(const ImportedBookmark& b) {
  return json::OrderedWriter()
      .string("id", b.id)
      .string("title", b.title)
      .string("url", b.url)
      .string("folder", b.folder)
      .string("source", b.source)
      .finish();
}

// Each element's own object text is placed in the array, so its keys keep the single-object order.
json::JsonText serialize_imported_bookmarks(const std::vector<ImportedBookmark>& list) {
  return json::JsonText{json::array_text(
      list, [](const ImportedBookmark& b) { return serialize_imported_bookmark(b).text; })};
}

}  // namespace tavrenlok::bookmarks
