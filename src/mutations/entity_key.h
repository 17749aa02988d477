// Names of library rows and the maps built over them: `EntityKey` (object
// name, record id), ordered by object then id, both bytewise, so a key set
// walks "Bookmarks" before "bookmarks" and "b10" before "b2"; `KeySet`, the
// touched keys of a change; `BeforeImages`, each key's record data before a
// change (none when the row did not exist). Plain values; thread-safe as
// values are.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/json.h"

namespace tavrenlok::mutations {

struct EntityKey {
  std::string object;
  std::string id;

  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: the bytewise order the key sets need.
  auto operator<=>(const EntityKey&) const = default;
  bool operator==(const EntityKey&) const = default;
};

using KeySet = std::set<EntityKey>;
using BeforeImages = std::map<EntityKey, std::optional<json::Json>>;

}  // namespace tavrenlok::mutations
