// A synthetic library for benchmarks and for tests that need volume:
// bookmarks of several content types with highlights, notes, colours, AI
// and custom properties, collections in a tree, tags, log-book entries,
// backlinks, annotations, activity records and settings, with the sizes and
// repetition of a real library (1-2 KB of JSON per bookmark). The same size
// and seed always give the same rows.
// Thread-safety: pure functions; the writer uses the caller's connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::bench {

// One row of a record table, in column order.
struct LibraryRow {
  std::string object;
  std::string id;
  std::string data;  // compact JSON, keys in ascending byte order
  std::string title;
  std::string description;
  std::string note;
  std::string url;
};

struct LibraryOptions {
  size_t records = 1000;  // about this many rows in all
  uint64_t seed = 42;
};

std::vector<LibraryRow> generate_library(const LibraryOptions& options);

// Inserts the rows into canonical_entities (which must exist) in one
// transaction; with `also_confirmed`, into canonical_base_entities too.
Status insert_library(sqlite::Database& db, const std::vector<LibraryRow>& rows,
                      bool also_confirmed = true);

// The rows as the service streams a snapshot of them (one JSON line each,
// highlights under their own type, settings as key and value), between the
// opening and closing lines of epoch "epoch-1" at head 0.
std::string snapshot_stream(const std::vector<LibraryRow>& rows);

}  // namespace tavrenlok::bench
