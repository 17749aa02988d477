// The synthetic library generator: see library_generator.h.
#include "support/library_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "common/json.h"

namespace tavrenlok::bench {

namespace {

using json::Json;

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  // The seed is the whole state, so equal seeds give equal sequences; each next() advances the
  // state by a fixed step and mixes the result.
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // below(0) returns 0 instead of dividing by zero; otherwise the result lies in [0, n).
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  // chance(0) is never true and chance(100) always is; each call uses one draw.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, size_t N>
  const T& pick(const std::array<T, N>& a) {
    // Each pick uses one draw.
    return a[below(N)];
  }

 private:
  uint64_t s_;
};

// Some words are non-ASCII UTF-8, so titles and search text include accented characters.
constexpr std::array<std::string_view, 48> kWords = {
    "garden",  "river",    "design",  "market",   "coffee",  "travel",  "history", "science",
    "music",   "recipe",   "mountain", "ocean",   "startup", "budget",  "health",  "sleep",
    "reading", "writing",  "camera",  "light",    "winter",  "summer",  "city",    "forest",
    "pattern", "network",  "memory",  "language", "kitchen", "bread",   "running", "planet",
    "café",    "résumé",   "Zürich",  "naïve",    "energy",  "battery", "window",  "paper",
    "theory",  "practice", "journey", "harbor",   "silver",  "orange",  "violet",  "quiet"};

constexpr std::array<std::string_view, 12> kDomains = {
    "example.com",  "news.example.org", "blog.example.net", "video.example.com",
    "docs.example.io", "shop.example.com", "recipes.example.org", "maps.example.com",
    "papers.example.edu", "social.example.com", "music.example.fm", "wiki.example.org"};

constexpr std::array<std::string_view, 14> kTypes = {
    "article", "link",  "video", "recipe", "book", "image", "podcast",
    "place",   "movie", "note",  "tweet",  "product", "researchPaper", "location"};

constexpr std::array<std::string_view, 4> kStatuses = {"todo", "inProgress", "done", "later"};
constexpr std::array<std::string_view, 3> kReadStatuses = {"unread", "reading", "read"};
constexpr std::array<std::string_view, 10> kColors = {"#1e90ff", "#ff6347", "#2e8b57", "#ffd700",
                                                      "#8a2be2", "#ff69b4", "#708090", "#000000",
                                                      "#ffffff", "#d2691e"};
constexpr std::array<std::string_view, 8> kVibes = {"Calm Evening", "cozy",      "Bold",  "playful",
                                                    "dark academia", "Minimal", "warm", "retro"};
constexpr std::array<std::string_view, 6> kGenres = {"Sci Fi", "drama", "Documentary",
                                                     "comedy", "Indie Pop", "jazz"};

std::string object_id(std::string_view prefix, size_t n) {
  // 24 hex digits, like the service's record ids; distinct across kinds.
  uint64_t h = n * 0x9E3779B97F4A7C15ULL;
  // The low 32 bits of the kind's std::hash form the first 8 hex digits, and the index times the
  // constant, wrapping modulo 2^64, forms the last 16. For n = 0 the tail is sixteen zeros, so
  // only the prefix tells kinds apart there.
  uint32_t kind = static_cast<uint32_t>(std::hash<std::string_view>{}(prefix));
  return fmt::format("{:08x}{:016x}", kind, h);
}

// Draws n words with replacement and joins them with spaces. With capital, an ASCII lowercase
// first letter is uppercased ("café" becomes "Café"); a word that starts with an uppercase letter
// or a non-ASCII byte stays as it is. n = 0 gives an empty string.
std::string words(Rng& rng, size_t n, bool capital) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    std::string w(rng.pick(kWords));
    if (capital && i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    out += w;
  }
  return out;
}

std::string timestamp(Rng& rng, int64_t base_seconds) {
  // Picks a random second within three 365-day years after base_seconds; each call uses two draws,
  // this one and the milliseconds.
  int64_t t = base_seconds + static_cast<int64_t>(rng.below(3 * 365 * 86400));
  // rem is the second within the day, later split into hours, minutes and seconds; t is positive
  // for every base passed here, so plain division needs no rounding correction.
  int64_t days = t / 86400, rem = t % 86400;
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // The year counted here starts in March, so January and February belong to the next calendar
  // year.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // The milliseconds are a random 000 to 999 draw.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", y, m, d, rem / 3600,
                     rem / 60 % 60, rem % 60, rng.below(1000));
}

// A column is empty when data lacks its key or holds a non-string there, as settings rows do for
// title.
LibraryRow row(std::string_view object, std::string id, const Json& data) {
  LibraryRow r;
  r.object = std::string(object);
  r.id = std::move(id);
  r.data = json::write_value(data);
  auto text = [&](const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.title = text("title");
  r.description = text("description");
  r.note = text("note");
  r.url = text("url");
  return r;
}

}  // namespace

std::vector<LibraryRow> generate_library(const LibraryOptions& options) {
  // All rows come from one Rng in a fixed order, and braced initialisers evaluate left to right,
  // so adding, removing or reordering any draw changes every later row for the same seed.
  Rng rng(options.seed);
  // The floor of 40 keeps bookmarks (at least 22), collections and tags non-empty, so every later
  // random index into them is valid.
  const size_t n = std::max<size_t>(options.records, 40);
  const size_t n_settings = 12;
  const size_t n_collections = std::max<size_t>(n / 100, 3);
  const size_t n_tags = std::max<size_t>(n / 50, 5);
  const size_t n_bookmarks = n * 55 / 100;
  const size_t n_highlights = n * 14 / 100;
  const size_t n_log = n * 10 / 100;
  const size_t n_backlinks = n * 6 / 100;
  const size_t n_annotations = n * 4 / 100;
  const size_t used = n_settings + n_collections + n_tags + n_bookmarks + n_highlights + n_log +
                      n_backlinks + n_annotations;
  // Activity rows fill what is left, so the total equals n when the other kinds fit. At 1000 there
  // are 12 settings, 10 collections, 20 tags, 550 bookmarks, 140 highlights, 100 log entries, 60
  // backlinks and 40 annotations, 932 in all, leaving 68. At 40 those kinds already need 54 rows,
  // so activity gets none and the result exceeds n.
  const size_t n_activity = n > used ? n - used : 0;
  const int64_t base = 1'640'995'200;  // 2022-01-01

  std::vector<LibraryRow> rows;
  rows.reserve(n + 16);

  std::vector<std::string> collections;
  for (size_t i = 0; i < n_collections; ++i) {
    std::string id = object_id("collection", i);
    Json c = {{"_id", id},
              {"name", words(rng, 1 + rng.below(2), true)},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)},
              {"color", std::string(rng.pick(kColors))},
              {"isDeleted", rng.chance(3)},
              {"sortOrder", static_cast<int64_t>(i)}};
    // A tree: most collections hang below an earlier one.
    if (i > 0 && rng.chance(70)) c["parent"] = collections[rng.below(collections.size())];
    // Because the push comes after the parent pick, a parent is always an earlier collection, so
    // the tree has no cycles and parents precede children in rows.
    collections.push_back(id);
    rows.push_back(row("collections", id, c));
  }

  std::vector<std::string> tags;
  for (size_t i = 0; i < n_tags; ++i) {
    std::string id = object_id("tag", i);
    // The index suffix keeps tag names unique even when words repeat.
    Json t = {{"_id", id},
              {"name", fmt::format("{} {}", words(rng, 1, false), i)},
              {"title", words(rng, 2, true)},
              {"color", std::string(rng.pick(kColors))},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)}};
    tags.push_back(id);
    rows.push_back(row("tags", id, t));
  }

  std::vector<std::string> bookmarks;
  for (size_t i = 0; i < n_bookmarks; ++i) {
    std::string id = object_id("bookmark", i);
    std::string domain(rng.pick(kDomains));
    std::string type(rng.pick(kTypes));
    Json tag_ids = Json::array();
    // Zero to three tags are drawn with replacement, so a bookmark can list the same tag twice.
    for (size_t k = rng.below(4); k > 0; --k) tag_ids.push_back(tags[rng.below(tags.size())]);
    // The note key is always present, as an empty string when no note was drawn; the index in the
    // url keeps urls unique.
    Json b = {{"_id", id},
              {"title", words(rng, 3 + rng.below(6), true)},
              {"description", words(rng, 12 + rng.below(20), true)},
              {"note", rng.chance(20) ? words(rng, 8 + rng.below(30), true) : std::string()},
              {"url", fmt::format("https://{}/{}/{}-{}", domain, type, words(rng, 1, false), i)},
              {"domain", domain},
              {"type", type},
              {"objectType", rng.chance(5) ? "file" : "bookmark"},
              {"parent", collections[rng.below(collections.size())]},
              {"tags", tag_ids},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)},
              {"isFavorite", rng.chance(10)},
              {"isArchived", rng.chance(8)},
              {"isDeleted", rng.chance(4)},
              {"rating", static_cast<int64_t>(rng.below(6))},
              {"status", std::string(rng.pick(kStatuses))},
              {"readStatus", std::string(rng.pick(kReadStatuses))},
              {"cover", fmt::format("https://img.{}/cover/{}.jpg", domain, i)},
              {"excerpt", words(rng, 20 + rng.below(30), true)},
              {"language", rng.chance(80) ? "en" : "de"},
              {"wordCount", static_cast<int64_t>(rng.below(5000))}};
    // Each optional block draws its chance first and its contents only when taken, so the draws
    // for later rows depend on which blocks were taken.
    if (rng.chance(60)) {
      b["file"] = {{"dominantColor", std::string(rng.pick(kColors))},
                   {"size", static_cast<int64_t>(rng.below(5'000'000))},
                   {"metadata", {{"name", fmt::format("file-{}.jpg", i)}, {"width", 1200}}}};
    }
    if (rng.chance(50)) {
      b["aiProperties"] = {{"vibe", std::string(rng.pick(kVibes))},
                           {"genre", Json::array({std::string(rng.pick(kGenres)),
                                                  std::string(rng.pick(kGenres))})},
                           {"audience", "general"}};
    }
    if (rng.chance(40)) {
      b["customProperties"] = {{"author", words(rng, 2, true)},
                               {"datePublished", timestamp(rng, base - 365 * 86400)}};
    }
    // collections[0] always exists, given the floor on n.
    if (rng.chance(5)) b["pinnedCollections"] = Json::array({collections[0]});
    bookmarks.push_back(id);
    rows.push_back(row("bookmarks", id, b));
  }

  for (size_t i = 0; i < n_highlights; ++i) {
    std::string id = object_id("highlight", i);
    // The target can be any bookmark; highlights go into the bookmarks table and are told apart by
    // objectType.
    const std::string& target = bookmarks[rng.below(bookmarks.size())];
    Json h = {{"_id", id},
              {"objectType", "highlight"},
              {"type", "highlight"},
              {"text", words(rng, 10 + rng.below(25), true)},
              {"note", rng.chance(30) ? words(rng, 6, true) : std::string()},
              {"color", std::string(rng.pick(kColors))},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)},
              {"position", {{"start", static_cast<int64_t>(rng.below(10000))}, {"end", 10050}}}};
    // Most name their bookmark; some only through their parent.
    if (rng.chance(85)) {
      h["bookmarkId"] = target;
    } else {
      h["parent"] = target;
    }
    rows.push_back(row("bookmarks", id, h));
  }

  for (size_t i = 0; i < n_log; ++i) {
    std::string id = object_id("log", i);
    Json l = {{"_id", id},
              {"title", words(rng, 4, true)},
              {"note", words(rng, 15, true)},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)},
              {"status", std::string(rng.pick(kStatuses))},
              {"medium", rng.chance(50) ? "book" : "video"},
              {"isDeleted", rng.chance(3)}};
    if (rng.chance(70)) {
      l["time"] = timestamp(rng, base);
    } else {
      // Only the date part is kept, yet the full timestamp's two draws are still used.
      l["date"] = timestamp(rng, base).substr(0, 10);
    }
    if (rng.chance(30)) l["logDueDate"] = timestamp(rng, base);
    // Log entries may point at no bookmark.
    if (rng.chance(60)) l["bookmarkId"] = bookmarks[rng.below(bookmarks.size())];
    rows.push_back(row("log_book", id, l));
  }

  for (size_t i = 0; i < n_backlinks; ++i) {
    std::string id = object_id("backlink", i);
    // Source and target are drawn independently and may be the same bookmark.
    Json l = {{"_id", id},
              {"sourceId", bookmarks[rng.below(bookmarks.size())]},
              {"targetId", bookmarks[rng.below(bookmarks.size())]},
              {"sourceType", "bookmark"},
              {"targetType", "bookmark"},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)}};
    rows.push_back(row("backlinks", id, l));
  }

  for (size_t i = 0; i < n_annotations; ++i) {
    std::string id = object_id("annotation", i);
    Json a = {{"_id", id},
              {"bookmarkId", bookmarks[rng.below(bookmarks.size())]},
              {"text", words(rng, 12, true)},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)}};
    rows.push_back(row("annotations", id, a));
  }

  for (size_t i = 0; i < n_activity; ++i) {
    std::string id = object_id("activity", i);
    Json a = {{"_id", id},
              {"eventType", rng.chance(50) ? "open" : "search"},
              {"name", words(rng, 2, false)},
              {"timestamp", base * 1000 + static_cast<int64_t>(rng.below(1'000'000'000))},
              {"createdAt", timestamp(rng, base)},
              {"updatedAt", timestamp(rng, base)}};
    rows.push_back(row("activity_log", id, a));
  }

  static constexpr std::array<std::string_view, 12> kSettings = {
      "theme",        "language",     "defaultView",  "sortOrder",
      "showPreviews", "fontSize",     "startPage",    "sidebarWidth",
      "launcherKey",  "readerTheme",  "weekStart",    "pinnedDashboards"};
  // n_settings equals the 12 keys, so each key appears once, and the key doubles as the row id;
  // settings rows come last.
  for (size_t i = 0; i < n_settings; ++i) {
    std::string key(kSettings[i]);
    Json s = {{"key", key}, {"value", words(rng, 1, false)}, {"updatedAt", timestamp(rng, base)}};
    rows.push_back(row("user_settings", key, s));
  }
  return rows;
}

Status insert_library(sqlite::Database& db, const std::vector<LibraryRow>& rows,
                      bool also_confirmed) {
  // Both tables are filled in one transaction, and any failed prepare or insert returns its status
  // before the commit.
  TAV_TRY_ASSIGN(auto tx, sqlite::Transaction::begin(db, true));
  for (std::string_view table : {"canonical_entities", "canonical_base_entities"}) {
    // canonical_entities comes first in the list, so break skips only the second table.
    if (table == "canonical_base_entities" && !also_confirmed) break;
    // The statement is prepared once per table and reused for every row.
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   db.prepare(fmt::format("INSERT INTO {}(object,id,data,title,description,note,url) "
                                          "VALUES (?1,?2,?3,?4,?5,?6,?7)",
                                          table)));
    for (const LibraryRow& r : rows) {
      // reset clears the previous run so the statement can be bound and run again.
      st.reset();
      st.bind_all(r.object, r.id, r.data, r.title, r.description, r.note, r.url);
      TAV_TRY_STATUS(st.run());
    }
  }
  return tx.commit();
}

std::string snapshot_stream(const std::vector<LibraryRow>& rows) {
  using json::Json;
  // The opening and closing lines carry the same epoch and head.
  std::string body = R"({"type":"sync_meta","data":{"epoch":"epoch-1","headSeq":0}})" "\n";
  for (const auto& r : rows) {
    // Each row's data must parse; rows from generate_library always do.
    Json data = json::parse(r.data).value();
    std::string type = r.object;
    if (r.object == "user_settings") {
      // Settings keep only key and value; updatedAt is dropped.
      body += json::write_value(Json{{"type", "settings"}, {"data", {{"key", r.id}, {"value", data["value"]}}}});
    } else {
      // Highlights sit in the bookmarks table but stream under their own type, and a row without
      // objectType counts as no highlight; every other row streams under its table name.
      if (r.object == "bookmarks" && data.value("objectType", "") == "highlight") type = "highlights";
      body += json::write_value(Json{{"type", type}, {"data", data}});
    }
    // One JSON object per line.
    body += '\n';
  }
  body += R"({"type":"sync_complete","data":{"epoch":"epoch-1","headSeq":0}})" "\n";
  return body;
}

}  // namespace tavrenlok::bench
