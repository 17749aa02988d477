// Facet columns: see facet_column.h.
#include "query_engine/facet_column.h"

#include "query_engine/date_text.h"
#include "query_engine/filter_tree.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

namespace {


// The date key and part of a facet name such as "createdAt_year".
std::pair<std::string_view, std::string_view> date_facet(std::string_view name) {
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
    if (name == "withoutTags") flag_ = "withoutTags";
    if (name == "withNotes") flag_ = "withNotes";
  }
  base_ = std::string(key_.name());
}

uint32_t FacetColumn::intern(std::string_view text) {
  auto it = dictionary_.find(text);
  if (it != dictionary_.end()) return it->second;
  uint32_t id = static_cast<uint32_t>(texts_.size());
  texts_.emplace_back(text);
  dictionary_.emplace(std::string(text), id);
  return id;
}

void FacetColumn::extract(ValueRef f, std::vector<uint32_t>& out) {
  auto add = [&](std::string_view t) { out.push_back(intern(t)); };
  if (kind_ == Kind::Values) {
    if (auto v = property_value(f, key_)) for_each_value_text(*v, add);
    return;
  }
  for_each_property_entry(f, [&](std::string_view key, ValueRef value) {
    if (key == name_) for_each_value_text(value, add);
  });
  if (!date_part_.empty()) {
    if (auto v = property_value(f, key_)) {
      if (auto ms = date_millis_of(*v)) {
        dates::CivilDate date = utc_date_of_millis(*ms);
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

void FacetColumn::update(uint32_t row, ValueRef fields) {
  thread_local std::vector<uint32_t> ids;
  ids.clear();
  extract(fields, ids);
  clear(row);
  if (ids.empty()) return;
  if (row >= cells_.size()) cells_.resize(std::max<size_t>(row + 1, cells_.size() + cells_.size() / 4), kEmpty);
  if (ids.size() == 1 && !(ids[0] & kList)) {
    cells_[row] = ids[0];
    return;
  }
  uint32_t list;
  if (!free_lists_.empty()) {
    list = free_lists_.back();
    free_lists_.pop_back();
  } else {
    list = static_cast<uint32_t>(lists_.size());
    lists_.emplace_back();
  }
  lists_[list].assign(ids.begin(), ids.end());
  cells_[row] = kList | list;
}

void FacetColumn::clear(uint32_t row) {
  if (row >= cells_.size()) return;
  uint32_t c = cells_[row];
  if (c != kEmpty && (c & kList)) {
    lists_[c & ~kList] = {};
    free_lists_.push_back(c & ~kList);
  }
  cells_[row] = kEmpty;
}

bool FacetColumn::depends_on(FieldId field) {
  if (field < depends_.size() && depends_[field] >= 0) return depends_[field] != 0;
  std::string_view name = FieldNames::name(field);
  std::string_view canonical = canonical_field_name(name);
  bool yes = read_through(name) || canonical == name_ || canonical == base_ || name == base_;
  if (flag_ == "withoutTags") yes = yes || name == "tags";
  if (flag_ == "withNotes") yes = yes || name == "note" || name == "objectType";
  // AI entries ("aiTags", "ai_*") come from the AI containers alone.
  if (field >= depends_.size()) depends_.resize(field + 1, -1);
  depends_[field] = yes ? 1 : 0;
  return yes;
}

size_t FacetColumn::heap_bytes() const {
  size_t n = cells_.capacity() * sizeof(uint32_t) + lists_.capacity() * sizeof(lists_[0]) +
             free_lists_.capacity() * sizeof(uint32_t) + depends_.capacity() +
             texts_.capacity() * sizeof(std::string) + dictionary_.size() * (sizeof(std::string) + 32);
  for (const auto& l : lists_) n += l.capacity() * sizeof(uint32_t);
  for (const auto& t : texts_)
    if (t.capacity() > 15) n += 2 * (t.capacity() + 1);
  return n;
}

}  // namespace tavrenlok::query_engine
