// Test fixture (header-only, included by the tests only): small graphs
// written as JSON, {"bookmarks":[records…],"collections":[…],…,
// "settings":{key:value}}, each record keyed by its "_id" (or "key").
#pragma once

#include <gtest/gtest.h>

#include "mutation_plans/graph.h"

namespace tavrenlok::mutation_plans::testing {

inline Json j(const char* text) { return json::parse(text).value(); }

inline EntityGraph graph_of(const Json& spec) {
  EntityGraph g;
  for (const char* object : {"bookmarks", "tags", "collections", "annotations", "log_book", "backlinks"}) {
    auto it = spec.find(object);
    if (it == spec.end()) continue;
    RecordMap& map = g.mutable_records(object);
    for (const Json& r : *it) {
      std::string key = r.contains("key") ? r["key"].get<std::string>() : r["_id"].get<std::string>();
      map[key] = Record::from_json(r);
    }
  }
  if (auto s = spec.find("settings"); s != spec.end())
    for (const auto& [k, v] : s->items()) g.settings[k] = v;
  return g;
}
inline EntityGraph graph_of(const char* text) { return graph_of(j(text)); }

inline IdList ids(std::initializer_list<const char*> list) { return IdList(list.begin(), list.end()); }

// The error text or the compact operations text of a plan result.
template <typename R>
std::string outcome(const R& r) {
  if (!r) return "error: " + r.error().text();
  return json::write_value(r->operations);
}

inline const char* kNow = "2026-01-02T03:04:05+00:00";

}  // namespace tavrenlok::mutation_plans::testing
