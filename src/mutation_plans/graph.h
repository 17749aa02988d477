// The library as the plans read it: the live records of the objects the
// plans reason about, reduced to the members they look at, plus the user
// settings, read inside the caller's transaction, so the checks a plan
// makes see exactly the rows its operations will change.
//
// A record keeps only the members below; a member counts as a text only
// when it is a JSON string, a flag only when it is the boolean true, and a
// record that is not a JSON object has none of them. Every map is ordered by
// its keys byte by byte (std::string compares as unsigned bytes), and every
// walk follows that order.
// Thread-safety: a graph belongs to one plan on one thread; loading uses the
// caller's connection under the caller's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::mutation_plans {

using json::Json;
using IdSet = std::set<std::string>;
using IdList = std::vector<std::string>;

// The text members a plan may read of a record.
enum class Member : uint8_t {
  Id,            // "_id"
  Parent,        // "parent"
  Type,          // "type" (collections)
  Visibility,    // "visibility" (collections)
  ObjectType,    // "objectType" (bookmarks)
  Query,         // "query" (collections)
  BookmarkId,    // "bookmarkId" (highlights, log entries, annotations)
  HighlightId,   // "highlightId" (annotations)
  LogId,         // "logId" (log entries)
  ParentLogId,   // "parentLogId" (log entries)
  SourceId,      // backlinks
  TargetId,
  SourceType,
  TargetType,
};

enum Flag : uint8_t {
  kIsDeleted = 1,
  kIsArchived = 2,
  kIsProtected = 4,
  kIsFavorite = 8,
};

struct Record {
  bool is_object = false;
  uint8_t flags = 0;
  // Only the text members the record has, in no particular order (a record
  // holds a handful, so a scan beats a map).
  std::vector<std::pair<Member, std::string>> texts;
  // The text entries of "tags" / "pinnedCollections" when the member is an
  // array (other entries dropped), none otherwise.
  std::optional<IdList> tags;
  std::optional<IdList> pinned_collections;
  // "pinnedToTop" as stored (null when absent).
  Json pinned_to_top;

  const std::string* text(Member m) const {
    for (const auto& [k, v] : texts)
      if (k == m) return &v;
    return nullptr;
  }
  // The member's text, or the empty text when it is missing or not a text.
  std::string_view text_or_empty(Member m) const {
    const std::string* t = text(m);
    return t ? std::string_view(*t) : std::string_view();
  }
  const std::string* id() const { return text(Member::Id); }
  const std::string* parent() const { return text(Member::Parent); }
  bool flag(Flag f) const { return (flags & f) != 0; }

  // Builds the record from its stored data (a create's new record, tests).
  static Record from_json(const Json& data);
};

using RecordMap = std::map<std::string, Record>;

// The graph of one plan. The user settings are read when it is opened; each
// object's records are read on first use, so a plan pays only for the
// objects it looks at. Every read happens on the connection and in the
// transaction the graph was opened in, before the plan's operations are
// applied, so all of them see the same state.
class EntityGraph {
 public:
  EntityGraph() = default;  // empty, every object loaded (tests)
  EntityGraph(EntityGraph&&) = default;
  EntityGraph& operator=(EntityGraph&&) = default;

  // The records of an object; an unknown name gives an empty map. A read
  // that fails gives an empty map and is kept in status().
  const RecordMap& records(std::string_view object) const;
  const RecordMap& bookmarks() const { return records("bookmarks"); }  // highlights included
  const RecordMap& tags() const { return records("tags"); }
  const RecordMap& collections() const { return records("collections"); }
  const RecordMap& annotations() const { return records("annotations"); }
  const RecordMap& log_book() const { return records("log_book"); }
  const RecordMap& backlinks() const { return records("backlinks"); }
  const Json* setting(std::string_view key) const;
  // One record by its row id: from the object's map when that was read,
  // otherwise read alone (so a plan over a few records does not read them
  // all). Null when there is no such record.
  const Record* find(std::string_view object, const std::string& id) const;

  // The first failed read, if any: a plan that saw one is not applied.
  Status status() const;

  // Setting key to its value.
  std::map<std::string, Json> settings;

  // The map of an object, marked read (tests, and the loader).
  RecordMap& mutable_records(std::string_view object);

 private:
  friend Result<EntityGraph> load_entity_graph(sqlite::Database& conn);
  friend Result<EntityGraph> load_whole_entity_graph(sqlite::Database& conn);
  sqlite::Database* conn_ = nullptr;
  mutable std::map<std::string, RecordMap, std::less<>> maps_;
  mutable std::map<std::string, std::map<std::string, std::optional<Record>>, std::less<>> singles_;
  mutable std::optional<Error> error_;
};

// Opens the graph on `conn` (the caller holds the library lock and has
// begun the transaction): reads the user settings now and each object's
// records when first asked for. The graph must not outlive the plan.
Result<EntityGraph> load_entity_graph(sqlite::Database& conn);

// Reads every object at once with one statement (kGraphLoadSql). A row
// whose data is not JSON fails the load.
Result<EntityGraph> load_whole_entity_graph(sqlite::Database& conn);

// The one statement: object, id and, per row, one JSON array of the
// members the plans read.
extern const char* const kGraphLoadSql;

}  // namespace tavrenlok::mutation_plans
