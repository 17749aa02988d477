// Free-text search over the library: the FTS5 match expression built from
// what the user typed, the ranked search of the full-text table, and the
// plain row scan used while that table is stale.
//
// The match expression is made only of quoted words of letters and digits
// (no quote can survive inside a word), and it is always bound as a
// statement parameter, never spliced into SQL text.
//
// Thread-safety: the builders are pure; the searches run on a connection
// whose lock the caller holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fts_match.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::query_engine {

// `"word"*` per white-space separated piece, keeping only its letters and
// digits, joined with " AND "; none when no word is left. One builder for
// every full-text search of the program.
using fts::build_fts_match_query;

// Record ids of `object` matching the expression, best bm25 rank first.
Result<std::vector<std::string>> search_fts_ids(sqlite::Database& conn, std::string_view object,
                                                std::string_view match_expression);

// Column 0 of every row of a prepared statement, as text; the first row
// whose column is not text, or the first stepping error, fails.
Result<std::vector<std::string>> collect_text_column(sqlite::Statement& statement);

// Column `col` of the current row as text: NULL, numbers and blobs fail
// with the database layer's column-type text.
Result<std::string> text_column(sqlite::Statement& statement, int col);

// The words of the row scan: pieces between white space with non-letters
// and non-digits stripped from both ends, lower-cased.
std::vector<std::string> split_scan_words(std::string_view text);

// Record ids of `object` whose title, description, note and url hold every
// word of the text as a substring (row order). No word: an empty list,
// without reading the database.
Result<std::vector<std::string>> scan_text_matches(sqlite::Database& conn, std::string_view object,
                                                   std::string_view text);

}  // namespace tavrenlok::query_engine
