// The reading side of the bookmark import: the profile folders of the
// Chromium-family browsers (their "Bookmarks" JSON files) and the legacy
// databases, read into one list of entries in a fixed order. Anything
// missing or unreadable is skipped silently; reading never fails.
// Thread-safety: reentrant; touches only the files it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bookmarks/imported_bookmark.h"
#include "common/json.h"

namespace tavrenlok::bookmarks {

struct BrowserRoot {
  std::string_view path;  // relative to the user's configuration folder
  std::string_view name;
};

// Chrome, Brave, Edge, Chromium: the order their entries are gathered in.
inline constexpr BrowserRoot kBrowserRoots[] = {
    {"google-chrome", "Chrome"},
    {"BraveSoftware/Brave-Browser", "Brave"},
    {"microsoft-edge", "Edge"},
    {"chromium", "Chromium"},
};

inline constexpr std::string_view kLegacySource = "Tavrenlok";
inline constexpr std::string_view kLegacyFolder = "Library";

// Where an import looks.
struct BookmarkSources {
  // The user's configuration folder ($XDG_CONFIG_HOME or ~/.config); none
  // skips the browsers.
  std::optional<std::string> config_home;
  // Legacy databases, read in this order.
  std::vector<std::string> legacy_databases;

  // From XDG_CONFIG_HOME, XDG_DATA_HOME and HOME.
  static BookmarkSources from_environment();
};

// Adds the bookmarks of `node` and its descendants to `out`.
void walk_chromium_bookmarks(const json::Json& node, const std::string& folder,
                             const std::string& source, std::vector<ImportedBookmark>& out);

// The entries of one "Bookmarks" file's text (nothing when it is not one
// JSON value).
void read_bookmarks_file(std::string_view text, const std::string& source,
                         std::vector<ImportedBookmark>& out);

// Every profile of every browser root, then the legacy databases.
std::vector<ImportedBookmark> gather_bookmarks(const BookmarkSources& sources);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tavrenlok::bookmarks
