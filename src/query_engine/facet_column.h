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

  // The text ids of a row (none for a row without texts), as a range that
  // holds a single id itself.
  struct Ids {
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    uint32_t one = 0;
    const uint32_t* begin() const { return list ? list : &one; }
    const uint32_t* end() const { return begin() + count; }
    bool empty() const { return count == 0; }
    size_t size() const { return count; }
  };
  Ids ids(uint32_t row) const {
    const uint32_t c = cell(row);
    if (c == kEmptyCell) return {};
    if (c & kListCell) {
      auto l = list(c & ~kListCell);
      return {l.data(), static_cast<uint32_t>(l.size()), 0};
    }
    return {nullptr, 1, c};
  }
  // The one text id of a row holding exactly one, else kNoRow.
  uint32_t single_id(uint32_t row) const {
    const uint32_t c = cell(row);
    return c & kListCell ? kNoRow : c;
  }

  // The cells by row, stored in the narrowest of 8, 16 or 32 bits that
  // holds every text id and list offset of the column (widened when one
  // does not fit). A cell of width C below list_bit<C> is the row's one
  // text id, empty_cell<C> means no text, anything else is list_bit<C> |
  // the offset of a list in the column's shared list storage.
  template <typename C>
  static constexpr uint32_t list_bit = uint32_t{1} << (8 * sizeof(C) - 1);
  template <typename C>
  static constexpr uint32_t empty_cell = static_cast<C>(~C{0});
  // Calls f with the cells as a std::span<const C> of their width.
  template <typename F>
  void with_cells(F&& f) const {
    switch (width_) {
      case 1: f(std::span<const uint8_t>(cells8_)); break;
      case 2: f(std::span<const uint16_t>(cells16_)); break;
      default: f(std::span<const uint32_t>(cells32_)); break;
    }
  }
  // The cell of a row in 32-bit form (kEmptyCell, a text id, or
  // kListCell | offset).
  static constexpr uint32_t kListCell = list_bit<uint32_t>;
  static constexpr uint32_t kEmptyCell = UINT32_MAX;
  uint32_t cell(uint32_t row) const;
  // The list at `offset` (a cell without its list bit).
  std::span<const uint32_t> list(uint32_t offset) const {
    return {lists_.data() + offset + 1, lists_[offset]};
  }

  std::string_view text(uint32_t id) const { return texts_[id]; }
  size_t text_count() const { return texts_.size(); }
  // Room for cells of `rows` rows.
  void reserve(size_t rows);
  size_t heap_bytes() const;

 private:
  uint32_t intern(std::string_view text);
  void extract(ValueRef fields, std::vector<uint32_t>& out);
  // Stores a cell in 32-bit form, widening the cells when it does not fit.
  void set_cell(uint32_t row, uint32_t value);
  // Drops lists no cell names any more once they are most of the storage.
  void compact_lists();

  Kind kind_;
  std::string name_;
  PropertyKey key_;              // Values: the key; Facet: the date part's base key
  std::string_view date_part_;   // Facet: "year", "month", "day" of a date key, or empty
  std::string_view flag_;        // Facet: "withoutTags" / "withNotes", or empty
  std::string base_;             // canonical name a member must have to matter
  std::vector<int8_t> depends_;  // by FieldId: -1 unknown, 0 no, 1 yes

  StringMap<uint32_t> dictionary_;
  std::vector<std::string> texts_;
  uint8_t width_ = 1;  // bytes per cell
  std::vector<uint8_t> cells8_;
  std::vector<uint16_t> cells16_;
  std::vector<uint32_t> cells32_;
  size_t rows_ = 0;                // cells in use (the vector of the width holds them)
  std::vector<uint32_t> lists_;    // each list: its length, then its text ids
  size_t dead_list_words_ = 0;     // words of lists no cell names
};

}  // namespace tavrenlok::query_engine
