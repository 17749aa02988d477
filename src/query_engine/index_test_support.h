// Test support shared by the index tests: a record parsed from JSON text,
// and a comparison of two indexes that names the first part that differs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "query_engine/query_index.h"
#include "query_engine/value.h"

namespace tavrenlok::query_engine {

inline Value record_of(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

inline ::testing::AssertionResult same_index(const QueryIndex& a, const QueryIndex& b) {
  Json da = a.describe(), db = b.describe();
  if (da == db) return ::testing::AssertionSuccess();
  for (auto it = da.begin(); it != da.end(); ++it) {
    const Json& other = db[it.key()];
    if (*it == other) continue;
    if (it->is_array() && other.is_array()) {
      for (size_t i = 0; i < std::min(it->size(), other.size()); ++i) {
        if ((*it)[i] != other[i])
          return ::testing::AssertionFailure() << it.key() << "[" << i << "]: " << (*it)[i].dump()
                                               << " vs " << other[i].dump();
      }
      return ::testing::AssertionFailure() << it.key() << ": sizes " << it->size() << " vs " << other.size();
    }
    return ::testing::AssertionFailure() << it.key() << ": " << it->dump().substr(0, 600) << " vs "
                                         << other.dump().substr(0, 600);
  }
  return ::testing::AssertionFailure() << "descriptions differ";
}

}  // namespace tavrenlok::query_engine
