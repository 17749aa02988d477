// Full-text search and row scan: see fts_query.h.
#include "query_engine/fts_query.h"

#include <fmt/format.h>

#include "query_engine/unicode.h"

namespace tavrenlok::query_engine {

namespace {

// split_scan_words trims each piece to its first and last code point that passes this test.
bool is_alphanumeric(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }

// Calls `piece(begin, end)` for every run of non-white-space code points.
template <typename F>
void for_each_piece(std::string_view text, F&& piece) {
  // `start` is the byte offset where the current piece began, or npos between pieces. `here` keeps
  // the offset from before next_code_point advances `pos`, so a piece ends just before the white
  // space that closes it. For "a  b" the pieces are "a" and "b": runs of white space give no empty
  // pieces.
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < text.size()) {
    size_t here = pos;
    char32_t c = unicode::next_code_point(text, pos);
    if (unicode::is_white_space(c)) {
      if (start != std::string_view::npos) piece(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // A piece still open at the end of the text has no white space to close it, so it is reported
  // here.
  if (start != std::string_view::npos) piece(text.substr(start));
}

// These names appear in text_column's error text; every other type code, SQLITE_TEXT included,
// reads as "Text".
std::string_view column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    default: return "Text";
  }
}

}  // namespace

// The storage type is checked before reading, so NULL, integer, real and blob values fail instead
// of being converted to text. A null column name prints as empty.
Result<std::string> text_column(sqlite::Statement& statement, int col) {
  int type = sqlite3_column_type(statement.handle(), col);
  if (type != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(statement.handle(), col);
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(type),
                            col, name ? name : ""));
  }
  return statement.column_text(col);
}

Result<std::vector<std::string>> collect_text_column(sqlite::Statement& statement) {
  std::vector<std::string> out;
  for (;;) {
    // The first step error or non-text value ends the loop and discards the texts collected so
    // far.
    TAV_TRY_ASSIGN(bool row, statement.step());
    if (!row) break;
    TAV_TRY_ASSIGN(std::string text, text_column(statement, 0));
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::vector<std::string>> search_fts_ids(sqlite::Database& conn, std::string_view object,
                                                std::string_view match_expression) {
  // bm25 gives lower scores to better matches, so ascending order puts the best first.
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT entity_id FROM canonical_fts WHERE canonical_fts MATCH ?1 "
                              "AND object = ?2 ORDER BY bm25(canonical_fts)"));
  st.bind(1, match_expression).bind(2, object);
  return collect_text_column(st);
}

std::vector<std::string> split_scan_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_piece(text, [&](std::string_view piece) {
    // `begin` starts at the piece size, meaning no word character has been seen yet, and `end` is
    // the offset just past the last one. For "«Photo»!" this leaves "Photo", and the inner
    // apostrophe of "Don't" is kept. With no word character, begin stays at the size and end stays
    // at 0, so the piece is skipped.
    size_t begin = piece.size();
    size_t end = 0;
    size_t pos = 0;
    while (pos < piece.size()) {
      size_t here = pos;
      char32_t c = unicode::next_code_point(piece, pos);
      if (is_alphanumeric(c)) {
        if (begin == piece.size()) begin = here;
        end = pos;
      }
    }
    if (begin >= end) return;
    words.push_back(unicode::lower(piece.substr(begin, end - begin)));
  });
  return words;
}

Result<std::vector<std::string>> scan_text_matches(sqlite::Database& conn, std::string_view object,
                                                   std::string_view text) {
  std::vector<std::string> words = split_scan_words(text);
  if (words.empty()) return std::vector<std::string>{};
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn.prepare_cached("SELECT id,title,description,note,url FROM canonical_entities "
                              "WHERE object=?1"));
  st.bind(1, object);
  std::vector<std::string> ids;
  std::string row_text;
  for (;;) {
    TAV_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    // One buffer is reused for every row, and the four columns are joined with single spaces. A
    // non-text value in any of them fails the whole scan.
    row_text.clear();
    for (int col = 1; col <= 4; ++col) {
      if (col > 1) row_text += ' ';
      if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT) {
        TAV_TRY_STATUS(text_column(st, col));
      }
      row_text += st.column_text_view(col);
    }
    // The id is checked too, so a row with a non-text id fails instead of yielding a converted id.
    if (sqlite3_column_type(st.handle(), 0) != SQLITE_TEXT) TAV_TRY_STATUS(text_column(st, 0));
    // The words are already lower-case, so this makes the test case-insensitive. Matching is by
    // substring, so "graph" matches "Photography", and the first missing word rejects the row.
    std::string lowered = unicode::lower(row_text);
    bool all = true;
    for (const std::string& w : words) {
      if (lowered.find(w) == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) ids.push_back(st.column_text(0));
  }
  return ids;
}

}  // namespace tavrenlok::query_engine
