// Facet columns: see facet_column.h.
#include "query_engine/facet_column.h"

#include "query_engine/date_text.h"
#include "query_engine/filter_tree.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

namespace {


// The date key and part of a facet name such as "createdAt_year".
std::pair<std::string_view, std::string_view> date_facet(std::string_view name) {
  // The name must be a date key, '_', and a part: "createdAt_year" gives {"createdAt", "year"},
  // while "createdAt_week" or a plain "createdAt" gives an empty pair. The returned views point
  // into static strings, so members may keep them.
  for (std::string_view k : kDateKeys) {
    if (name.size() <= k.size() + 1 || name.substr(0, k.size()) != k || name[k.size()] != '_')
      continue;
    std::string_view part = name.substr(k.size() + 1);
    if (part == "year") return {k, "year"};
    if (part == "month") return {k, "month"};
    if (part == "day") return {k, "day"};
  }
  return {};
}

// Members other keys are read through: the containers of custom and AI
// properties, a task's due date, and what the two flags look at.
bool read_through(std::string_view field) {
  for (std::string_view c : {"customProperties", "properties", "aiProperties", "aiMeta", "task"})
    if (field == c) return true;
  return false;
}

// A key that keeps finding its members: PropertyKey resolves the names it
// reads once, and a column outlives the moment it was made, so the names
// are interned first (a member that appears later still matches).
PropertyKey lasting_key(std::string_view key) {
  // Interns the canonical name and, for an "ai_" name, the bare name too. The key itself is built
  // from the name as given.
  std::string_view k = canonical_field_name(key);
  FieldNames::intern(k);
  if (k.size() > 3 && k.substr(0, 3) == "ai_") FieldNames::intern(k.substr(3));
  return PropertyKey(key);
}

}  // namespace

FacetColumn::FacetColumn(Kind kind, std::string_view name)
    : kind_(kind),
      name_(name),
      key_(lasting_key(kind == Kind::Values ? name : date_facet(name).first)) {
  if (kind == Kind::Facet) {
    date_part_ = date_facet(name).second;
    // flag_ views a string literal, so it outlives the name it was compared with.
    if (name == "withoutTags") flag_ = "withoutTags";
    if (name == "withNotes") flag_ = "withNotes";
  }
  base_ = std::string(key_.name());
}

uint32_t FacetColumn::intern(std::string_view text) {
  // Ids are dense and assigned in first-seen order; texts_[id] maps an id back to its text.
  auto it = dictionary_.find(text);
  if (it != dictionary_.end()) return it->second;
  uint32_t id = static_cast<uint32_t>(texts_.size());
  texts_.emplace_back(text);
  dictionary_.emplace(std::string(text), id);
  return id;
}

void FacetColumn::extract(ValueRef f, std::vector<uint32_t>& out) {
  // A text met twice is pushed twice, with the same id.
  auto add = [&](std::string_view t) { out.push_back(intern(t)); };
  if (kind_ == Kind::Values) {
    if (auto v = property_value(f, key_)) for_each_value_text(*v, add);
    return;
  }
  for_each_property_entry(f, [&](std::string_view key, ValueRef value) {
    // Only entries whose key is exactly the facet name count.
    if (key == name_) for_each_value_text(value, add);
  });
  if (!date_part_.empty()) {
    if (auto v = property_value(f, key_)) {
      if (auto ms = date_millis_of(*v)) {
        dates::CivilDate date = utc_date_of_millis(*ms);
        // Dates outside the facet year range add no text.
        if (date.year >= kFacetMinYear && date.year <= kFacetMaxYear) {
          add(date_part_ == "year"    ? year_text(date)
              : date_part_ == "month" ? month_text(date)
                                      : day_text(date));
        }
      }
    }
  }
  if (flag_ == "withoutTags" && has_no_tags(f)) add("true");
  if (flag_ == "withNotes" && has_note_text(f)) add("true");
}

uint32_t FacetColumn::cell(uint32_t row) const {
  if (row >= rows_) return kEmptyCell;
  // The empty pattern also has the list bit set, so it is tested first. At width 1, 0xFF gives
  // kEmptyCell and 0x85 gives kListCell | 5.
  auto widen = [](uint32_t c, uint32_t list, uint32_t empty) {
    if (c == empty) return kEmptyCell;
    return c & list ? kListCell | (c & ~list) : c;
  };
  switch (width_) {
    case 1: return widen(cells8_[row], list_bit<uint8_t>, empty_cell<uint8_t>);
    case 2: return widen(cells16_[row], list_bit<uint16_t>, empty_cell<uint16_t>);
    default: return cells32_[row];
  }
}

// Reserves only the vector of the current width. After a widening, narrow() reserves for the new
// width itself.
void FacetColumn::reserve(size_t rows) {
  switch (width_) {
    case 1: cells8_.reserve(rows); break;
    case 2: cells16_.reserve(rows); break;
    default: cells32_.reserve(rows); break;
  }
}

void FacetColumn::set_cell(uint32_t row, uint32_t value) {
  // The narrowest width that holds the value (an id or list offset must
  // stay below the width's list bit, and must not read as empty).
  const uint32_t payload = value == kEmptyCell ? 0 : value & ~kListCell;
  // The + 1 keeps a list payload from matching the empty pattern. At width 1 the largest payload
  // is 126 (127 < 128), and a payload of 127 needs width 2. An empty cell counts as payload 0, so
  // it never widens the cells.
  uint8_t need = payload + 1 < list_bit<uint8_t> ? 1 : payload + 1 < list_bit<uint16_t> ? 2 : 4;
  if (need > width_) {
    // Every cell is read back in 32-bit form before the vectors are dropped, then re-encoded at
    // the new width. Cells widen and never narrow.
    std::vector<uint32_t> all(rows_);
    for (uint32_t r = 0; r < rows_; ++r) all[r] = cell(r);
    cells8_ = {};
    cells16_ = {};
    cells32_ = {};
    width_ = need;
    auto narrow = [&](auto& cells, auto tag) {
      using C = decltype(tag);
      cells.reserve(rows_ + rows_ / 4);
      for (uint32_t c : all) {
        cells.push_back(c == kEmptyCell ? static_cast<C>(empty_cell<C>)
                        : c & kListCell ? static_cast<C>(list_bit<C> | (c & ~kListCell))
                                        : static_cast<C>(c));
      }
    };
    if (width_ == 2) {
      narrow(cells16_, uint16_t{});
    } else {
      // A jump from width 1 straight to 4 also lands here.
      narrow(cells32_, uint32_t{});
    }
  }
  auto put = [&](auto& cells, auto tag) {
    using C = decltype(tag);
    if (row >= cells.size()) {
      // Grows with about 25% headroom. Skipped rows are filled with the empty pattern.
      if (row >= cells.capacity()) cells.reserve(std::max<size_t>(row + 1, cells.size() + cells.size() / 4));
      cells.resize(row + 1, static_cast<C>(empty_cell<C>));
    }
    cells[row] = value == kEmptyCell ? static_cast<C>(empty_cell<C>)
                 : value & kListCell ? static_cast<C>(list_bit<C> | payload)
                                     : static_cast<C>(value);
  };
  switch (width_) {
    case 1: put(cells8_, uint8_t{}); break;
    case 2: put(cells16_, uint16_t{}); break;
    default: put(cells32_, uint32_t{}); break;
  }
  rows_ = std::max<size_t>(rows_, row + 1);
}

void FacetColumn::update(uint32_t row, ValueRef fields) {
  // The scratch buffer is reused across calls on the same thread, so it does not allocate each
  // time.
  thread_local std::vector<uint32_t> ids;
  ids.clear();
  extract(fields, ids);
  // Clears after extracting, so the row's old list is counted as dead before a new one is
  // appended.
  clear(row);
  if (ids.empty()) return;
  // A single id is stored in the cell itself; only two or more ids use list storage.
  if (ids.size() == 1) {
    set_cell(row, ids[0]);
    return;
  }
  const uint32_t offset = static_cast<uint32_t>(lists_.size());
  // A list is appended as its length followed by its ids. The space of old lists is never reused
  // in place.
  lists_.push_back(static_cast<uint32_t>(ids.size()));
  lists_.insert(lists_.end(), ids.begin(), ids.end());
  set_cell(row, kListCell | offset);
}

void FacetColumn::clear(uint32_t row) {
  if (row >= rows_) return;
  const uint32_t c = cell(row);
  if (c == kEmptyCell) return;
  // A dead list frees its length word plus its ids.
  if (c & kListCell) dead_list_words_ += 1 + lists_[c & ~kListCell];
  set_cell(row, kEmptyCell);
  compact_lists();
}

void FacetColumn::compact_lists() {
  // Rebuilds only when at least 4096 words are dead and they make up at least half of the storage.
  if (dead_list_words_ < 4096 || dead_list_words_ * 2 < lists_.size()) return;
  std::vector<uint32_t> kept;
  kept.reserve(lists_.size() - dead_list_words_);
  for (uint32_t r = 0; r < rows_; ++r) {
    const uint32_t c = cell(r);
    if (c == kEmptyCell || !(c & kListCell)) continue;
    // The list is read from the old lists_, which stays intact until the move below, while the
    // cell is rewritten with its offset in the new storage.
    auto l = list(c & ~kListCell);
    const uint32_t offset = static_cast<uint32_t>(kept.size());
    kept.push_back(static_cast<uint32_t>(l.size()));
    kept.insert(kept.end(), l.begin(), l.end());
    set_cell(r, kListCell | offset);
  }
  lists_ = std::move(kept);
  dead_list_words_ = 0;
}

bool FacetColumn::depends_on(FieldId field) {
  // Answers are cached per FieldId, which is why this method is not const.
  if (field < depends_.size() && depends_[field] >= 0) return depends_[field] != 0;
  std::string_view name = FieldNames::name(field);
  std::string_view canonical = canonical_field_name(name);
  // Container members, the facet name, and the base key all matter. A member is compared both as
  // given and in canonical form.
  bool yes = read_through(name) || canonical == name_ || canonical == base_ || name == base_;
  if (flag_ == "withoutTags") yes = yes || name == "tags";
  if (flag_ == "withNotes") yes = yes || name == "note" || name == "objectType";
  // AI entries ("aiTags", "ai_*") come from the AI containers alone.
  if (field >= depends_.size()) depends_.resize(field + 1, -1);
  depends_[field] = yes ? 1 : 0;
  return yes;
}

size_t FacetColumn::heap_bytes() const {
  size_t n = cells8_.capacity() + cells16_.capacity() * sizeof(uint16_t) +
             cells32_.capacity() * sizeof(uint32_t) + lists_.capacity() * sizeof(uint32_t) +
             depends_.capacity() + texts_.capacity() * sizeof(std::string) +
             dictionary_.size() * (sizeof(std::string) + 32);
  for (const auto& t : texts_)
    if (t.capacity() > 15) n += 2 * (t.capacity() + 1);
  return n;
}

}  // namespace tavrenlok::query_engine
