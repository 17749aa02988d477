// Free text typed by a user turned into a safe FTS5 MATCH expression: only
// letters and digits survive, each word becomes a quoted prefix term, and
// the terms are joined with AND. Used by every full-text search (library,
// clipboard history, imported bookmarks); the expression is always bound as
// a parameter, never spliced into SQL. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrenlok::fts {

// Nothing when no word with a letter or digit remains (empty text, white
// space or punctuation alone). Invalid UTF-8 bytes count as punctuation.
std::optional<std::string> build_fts_match_query(std::string_view text);

}  // namespace tavrenlok::fts
