// A facet column: for every document of the index, the texts one facet
// counts for it, kept as ids into the column's own dictionary of texts.
// Counting a facet over a result then touches small integer arrays instead
// of every document's fields, and the texts are only made once per value.
//
// Two kinds:
//   Facet   the texts a facet name counts for a document, in the order the
//           scan over the document meets them: the value texts of its
//           property entries of that name, then (for "createdAt_year" and
//           the other date parts) the date part text, then "true" for the
//           withoutTags / withNotes flags;
//   Values  the value texts of one key read with property_value (the type
//           and the value sides of the type_rating cross counts).
// A column is a pure function of the documents' fields: the query index
// recomputes a document's cells whenever fields it depends on change.
//
// Cells are addressed by the index's slot number ("row"). The dictionary
// only grows (a text no document holds any more is simply never counted).
//
// Thread-safety: none of its own; the query index guards it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query_engine/field_names.h"
#include "query_engine/record_values.h"
#include "query_engine/string_hash.h"
#include "query_engine/value.h"

namespace tavrenlok::query_engine {

// The date members a facet can split into year, month and day ("createdAt_year"),
// and the years a date facet counts (the range a date text can spell).
inline constexpr std::string_view kDateKeys[] = {"createdAt", "updatedAt", "dueDate", "reminder_time",
                                                 "time",      "logDate",   "logDueDate"};
inline constexpr int64_t kFacetMinYear = -262'143;
inline constexpr int64_t kFacetMaxYear = 262'142;

class FacetColumn {
 public:
  enum class Kind : uint8_t { Facet, Values };
  static constexpr uint32_t kNoRow = UINT32_MAX;

  FacetColumn(Kind kind, std::string_view name);

  Kind kind() const { return kind_; }
  std::string_view name() const { return name_; }

  // Recomputes the cells of `row` from the document's fields.
  void update(uint32_t row, ValueRef fields);
  void clear(uint32_t row);
  // Whether a change of member `field` may change some document's cells.
  bool depends_on(FieldId field);

  std::span<const uint32_t> ids(uint32_t row) const {
    if (row >= cells_.size()) return {};
    uint32_t c = cells_[row];
    if (c == kEmpty) return {};
    if (c & kList) return lists_[c & ~kList];
    return {&cells_[row], 1};
  }
  // The one text id of a row holding exactly one, else kNoRow.
  uint32_t single_id(uint32_t row) const {
    if (row >= cells_.size()) return kNoRow;
    uint32_t c = cells_[row];
    return c == kEmpty || (c & kList) ? kNoRow : c;
  }
  // The cells by row, for counting loops: a cell below kListCell is the
  // row's one text id, kEmptyCell none, anything else names list(cell).
  static constexpr uint32_t kListCell = 0x8000'0000u;
  static constexpr uint32_t kEmptyCell = UINT32_MAX;
  std::span<const uint32_t> cells() const { return cells_; }
  std::span<const uint32_t> list(uint32_t cell) const { return lists_[cell & ~kListCell]; }

  std::string_view text(uint32_t id) const { return texts_[id]; }
  size_t text_count() const { return texts_.size(); }
  size_t heap_bytes() const;

 private:
  static constexpr uint32_t kEmpty = kEmptyCell;
  static constexpr uint32_t kList = kListCell;

  uint32_t intern(std::string_view text);
  void extract(ValueRef fields, std::vector<uint32_t>& out);

  Kind kind_;
  std::string name_;
  PropertyKey key_;              // Values: the key; Facet: the date part's base key
  std::string_view date_part_;   // Facet: "year", "month", "day" of a date key, or empty
  std::string_view flag_;        // Facet: "withoutTags" / "withNotes", or empty
  std::string base_;             // canonical name a member must have to matter
  std::vector<int8_t> depends_;  // by FieldId: -1 unknown, 0 no, 1 yes

  StringMap<uint32_t> dictionary_;
  std::vector<std::string> texts_;
  std::vector<uint32_t> cells_;  // by row: kEmpty, one text id, or kList | list index
  std::vector<std::vector<uint32_t>> lists_;
  std::vector<uint32_t> free_lists_;
};

}  // namespace tavrenlok::query_engine
