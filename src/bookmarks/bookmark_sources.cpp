// Reading browser profiles and legacy databases: see bookmark_sources.h.
#include "bookmarks/bookmark_sources.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/files.h"
#include "common/sqlite.h"
#include "common/text.h"

namespace tavrenlok::bookmarks {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The file's bytes, when it is a regular file (links followed) that reads
// whole.
std::optional<std::string> read_regular_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overloads report a missing path as false instead of throwing. is_regular_file
  // follows links, so a linked file is read, while a folder named Bookmarks is not.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error discards the partial contents.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Returns null when the key is missing or its value is not a string, so a numeric name counts as
// missing. The pointer lives as long as `object`.
const std::string* string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

void read_browser_root(const fs::path& root, std::string_view browser,
                       std::vector<ImportedBookmark>& out) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An iteration error stops this root but keeps the profiles read so far. Directory order is
    // unspecified, so the order of profiles within a root is too.
    if (ec) break;
    const fs::path profile = it->path();
    auto text = read_regular_file(profile / "Bookmarks");
    // A file with any invalid UTF-8 is skipped whole.
    if (!text || !text::is_valid_utf8(*text)) continue;
    std::string source(browser);
    source += " \u00b7 ";
    // The folder name is raw file-system bytes, so invalid sequences become U+FFFD in the source
    // text.
    source += utf8_lossy(profile.filename().native());
    read_bookmarks_file(*text, source, out);
  }
}

void read_legacy_database(const std::string& path, std::vector<ImportedBookmark>& out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  auto db = sqlite::Database::open_read_only(path);
  // A missing or unopenable file adds nothing. So does one without a bookmarks table, where
  // prepare fails.
  if (!db) return;
  auto st = db->prepare("SELECT data FROM bookmarks");
  if (!st) return;
  while (true) {
    auto has_row = st->step();
    if (!has_row || !*has_row) return;  // a failing step ends this file
    // Only text columns are parsed, so blob, integer and NULL values are skipped.
    if (sqlite3_column_type(st->handle(), 0) != SQLITE_TEXT) continue;
    auto value = json::parse(st->column_text_view(0));
    if (!value || !value->is_object() || value->empty()) continue;
    const std::string* url = string_member(*value, "url");
    if (!url) continue;
    const std::string* title = string_member(*value, "title");
    // Without a string title, the URL stands in. Every legacy entry gets the same source and
    // folder, so two rows with one URL end as one id.
    out.push_back(make_bookmark_entry(kLegacySource, title ? *title : *url, *url, kLegacyFolder));
  }
}

}  // namespace

BookmarkSources BookmarkSources::from_environment() {
  BookmarkSources s;
  if (auto config = files::user_config_folder()) s.config_home = *config;
  // The two data folders are tried in this order, each only when the environment yields one.
  for (const char* folder : {"tavrenlok.template.dev", "tavrenlok"})
    if (auto data = files::user_data_folder(folder)) s.legacy_databases.push_back(*data + "/tavrenlok.db");
  return s;
}

void walk_chromium_bookmarks(const Json& node, const std::string& folder,
                             const std::string& source, std::vector<ImportedBookmark>& out) {
  if (!node.is_object() || node.empty()) return;
  const std::string* type = string_member(node, "type");
  const std::string* name = string_member(node, "name");
  // Only a type of exactly "url" makes a bookmark, and such a node's children are ignored. Any
  // other node, "URL" included, is walked as a folder.
  if (type && *type == "url") {
    const std::string* url = string_member(node, "url");
    if (!url) return;
    out.push_back(make_bookmark_entry(source, name ? *name : *url, *url, folder));
    return;
  }
  std::string path = folder;
  // An unnamed or empty-named folder keeps its parent's path. For example, root "bookmark_bar"
  // with a child named "Bookmarks bar" gives "bookmark_bar / Bookmarks bar".
  if (name && !name->empty()) path = folder.empty() ? *name : folder + " / " + *name;
  auto children = node.find("children");
  if (children == node.end() || !children->is_array()) return;
  for (const Json& child : *children) walk_chromium_bookmarks(child, path, source, out);
}

void read_bookmarks_file(std::string_view text, const std::string& source,
                         std::vector<ImportedBookmark>& out) {
  auto value = json::parse(text);
  if (!value || !value->is_object() || value->empty()) return;
  auto roots = value->find("roots");
  if (roots == value->end() || !roots->is_object() || roots->empty()) return;
  // Members come in ascending byte order of their names.
  for (const auto& [name, root] : roots->items()) walk_chromium_bookmarks(root, name, source, out);
}

std::vector<ImportedBookmark> gather_bookmarks(const BookmarkSources& sources) {
  std::vector<ImportedBookmark> out;
  // This order decides which of two entries with one id is written last and so kept.
  if (sources.config_home)
    for (const BrowserRoot& root : kBrowserRoots)
      read_browser_root(fs::path(*sources.config_home) / root.path, root.name, out);
  for (const std::string& path : sources.legacy_databases) read_legacy_database(path, out);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int64_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    UChar32 c;
    // U8_NEXT advances i past one sequence and sets c negative when that sequence is ill-formed.
    // Valid sequences are copied as their original bytes.
    U8_NEXT(p, i, length, c);
    if (c < 0)
      out += "\uFFFD";
    else
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

}  // namespace tavrenlok::bookmarks
