// Facet counting: see facets.h.
//
// compute_facets counts text ids of the index's facet columns: the result
// is turned into column rows once, then each facet is a pass over small
// integer arrays with the counts in a flat array; texts are only looked at
// when the answer is written. compute_facets_by_scan is one pass over the
// result documents' fields: entries whose name is not requested are
// skipped before any text is made, the derived date entries are only made
// when some date part is requested, and counts live in hash maps that are
// sorted once when the answer is written.
#include "query_engine/facets.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "query_engine/date_text.h"
#include "query_engine/facet_column.h"
#include "query_engine/filter_tree.h"
#include "query_engine/record_values.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

namespace {


using Counts = std::unordered_map<std::string, uint64_t, StringHash, std::equal_to<>>;

struct FieldCounts {
  Counts counts;
  void add(std::string_view text, size_t limit) {
    auto it = counts.find(text);
    if (it != counts.end()) {
      ++it->second;
    } else if (counts.size() < limit) {
      counts.emplace(std::string(text), 1);
    }
  }
};

Json to_json(const Counts& counts) {
  std::vector<std::pair<std::string_view, uint64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  Json out = Json::object();
  for (const auto& [k, n] : sorted) out[std::string(k)] = n;
  return out;
}

using CrossCounts = StringMap<Counts>;

Json to_json(const CrossCounts& cross) {
  Json out = Json::object();
  for (const auto& [type, counts] : cross) out[type] = to_json(counts);
  return out;
}

// Which of the seven date keys have a requested part, and which parts.
struct DateParts {
  bool year = false, month = false, day = false;
  bool any() const { return year || month || day; }
};

// The facet object's finishing touches, shared by both paths: AI entries
// grouped under "aiTags", then the cross counts that counted some pair.
void finish_facets(Json& out, const StringSet& requested, CrossCounts& rating_cross,
                   CrossCounts& status_cross, CrossCounts& read_cross) {
  if (requested.contains("aiTags")) {
    out.erase("aiTags");
    Json group = Json::object();
    for (auto it = out.begin(); it != out.end();) {
      if (it.key().size() >= 3 && it.key().compare(0, 3, "ai_") == 0) {
        group[it.key().substr(3)] = std::move(it.value());
        it = out.erase(it);
      } else {
        ++it;
      }
    }
    if (!group.empty()) out["aiTags"] = std::move(group);
  }
  // A cross count only exists when some pair was counted.
  auto drop_empty = [](CrossCounts& cross) {
    for (auto it = cross.begin(); it != cross.end();)
      it = it->second.empty() ? cross.erase(it) : std::next(it);
  };
  drop_empty(rating_cross);
  drop_empty(status_cross);
  drop_empty(read_cross);
  if (!rating_cross.empty()) out["type_rating"] = to_json(rating_cross);
  if (!status_cross.empty()) out["type_status"] = to_json(status_cross);
  if (!read_cross.empty()) out["type_readStatus"] = to_json(read_cross);
}

StringSet requested_names(const std::vector<std::string>& names) {
  StringSet requested;
  for (const std::string& n : names) requested.emplace(canonical_field_name(n));
  return requested;
}

// The counts of one column's texts over the rows, at most `limit` distinct
// texts (the first met), as the facet's JSON object. Every text is counted
// in one plain pass; only when more than `limit` distinct texts turn up is
// the pass made again, keeping the first `limit` met.
Json count_column(const FacetColumn& column, const std::vector<uint32_t>& rows, size_t limit) {
  std::vector<uint32_t> counts(column.text_count(), 0);
  std::vector<uint32_t> met;
  column.with_cells([&](auto cells) {
    using C = typename decltype(cells)::value_type;
    constexpr uint32_t kList = FacetColumn::list_bit<C>;
    constexpr uint32_t kEmpty = FacetColumn::empty_cell<C>;
    const size_t ncells = cells.size();
    for (uint32_t row : rows) {
      if (row >= ncells) continue;
      const uint32_t c = cells[row];
      if (c < kList) {
        ++counts[c];
      } else if (c != kEmpty) {
        for (uint32_t id : column.list(c & ~kList)) ++counts[id];
      }
    }
    for (uint32_t id = 0; id < counts.size(); ++id)
      if (counts[id]) met.push_back(id);
    if (met.size() <= limit) return;
    std::fill(counts.begin(), counts.end(), 0);
    met.clear();
    auto count = [&](uint32_t id) {
      if (counts[id] == 0) {
        if (met.size() >= limit) return;
        met.push_back(id);
      }
      ++counts[id];
    };
    for (uint32_t row : rows) {
      if (row >= ncells) continue;
      const uint32_t c = cells[row];
      if (c < kList) {
        count(c);
      } else if (c != kEmpty) {
        for (uint32_t id : column.list(c & ~kList)) count(id);
      }
    }
  });
  std::vector<std::pair<std::string_view, uint64_t>> sorted;
  sorted.reserve(met.size());
  for (uint32_t id : met) sorted.emplace_back(column.text(id), counts[id]);
  std::sort(sorted.begin(), sorted.end());
  Json::object_t out;
  for (const auto& [k, n] : sorted) out.emplace_hint(out.end(), std::string(k), n);
  return Json(std::move(out));
}

// type x value pair counts over the rows for several value columns at
// once (the type cells read once per row): in a flat table of both
// columns' text ids when it is small, else in a hash map.
struct Cross {
  const FacetColumn* values = nullptr;
  CrossCounts counts;
  std::vector<uint32_t> table;
  std::unordered_map<uint64_t, uint64_t> pairs;
  size_t nv = 0;
  bool flat = false;
};

void count_crosses(const FacetColumn& types, std::vector<Cross*>& crosses,
                   const std::vector<uint32_t>& rows) {
  const size_t nt = types.text_count();
  for (Cross* c : crosses) {
    c->nv = c->values->text_count();
    c->flat = nt * c->nv <= (size_t{1} << 16);
    if (c->flat) c->table.assign(nt * c->nv, 0);
  }
  for (uint32_t row : rows) {
    const uint32_t tc = types.cell(row);
    if (tc == FacetColumn::kEmptyCell) continue;
    for (Cross* c : crosses) {
      const uint32_t vc = c->values->cell(row);
      if (vc == FacetColumn::kEmptyCell) continue;
      if (c->flat && tc < FacetColumn::kListCell && vc < FacetColumn::kListCell) {
        ++c->table[size_t{tc} * c->nv + vc];  // one type, one value: the usual row
        continue;
      }
      for (uint32_t a : types.ids(row))
        for (uint32_t b : c->values->ids(row)) {
          if (c->flat) {
            ++c->table[size_t{a} * c->nv + b];
          } else {
            ++c->pairs[uint64_t{a} << 32 | b];
          }
        }
    }
  }
  for (Cross* c : crosses) {
    auto add = [&](uint32_t a, uint32_t b, uint64_t n) {
      c->counts[std::string(types.text(a))][std::string(c->values->text(b))] += n;
    };
    if (c->flat) {
      for (uint32_t a = 0; a < nt; ++a)
        for (uint32_t b = 0; b < c->nv; ++b)
          if (uint32_t n = c->table[size_t{a} * c->nv + b]) add(a, b, n);
    } else {
      for (const auto& [key, n] : c->pairs) add(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), n);
    }
  }
}

}  // namespace

Json compute_facets(const QueryIndex& index, const Roaring& result,
                    const std::vector<std::string>& names) {
  StringSet requested = requested_names(names);
  if (requested.empty()) return Json::object();
  using Kind = FacetColumn::Kind;

  // Every column first: without room for one, the scan answers.
  std::vector<std::pair<std::string_view, const FacetColumn*>> facets;
  for (const std::string& name : requested) {
    const FacetColumn* c = index.facet_column(Kind::Facet, name);
    if (!c) return compute_facets_by_scan(index, result, names);
    facets.emplace_back(name, c);
  }
  std::vector<Cross> crosses(3);  // rating, status, readStatus
  std::vector<Cross*> wanted;
  const FacetColumn* types = nullptr;
  const char* cross_keys[3] = {"rating", "status", "readStatus"};
  for (int i = 0; i < 3; ++i) {
    if (!requested.contains(cross_keys[i])) continue;
    if (!types) types = index.facet_column(Kind::Values, "type");
    crosses[i].values = index.facet_column(Kind::Values, cross_keys[i]);
    if (!types || !crosses[i].values) return compute_facets_by_scan(index, result, names);
    wanted.push_back(&crosses[i]);
  }

  std::vector<uint32_t> rows;
  rows.reserve(result.cardinality());
  for (uint32_t doc : result) {
    uint32_t row = index.facet_row(doc);
    if (row != FacetColumn::kNoRow) rows.push_back(row);
  }

  Json out = Json::object();
  for (const auto& [name, column] : facets) {
    Json counts = count_column(*column, rows, kFacetValueLimit);
    if (!counts.empty()) out[std::string(name)] = std::move(counts);
  }
  if (types) count_crosses(*types, wanted, rows);
  finish_facets(out, requested, crosses[0].counts, crosses[1].counts, crosses[2].counts);
  return out;
}

Json compute_facets_by_scan(const QueryIndex& index, const Roaring& result,
                            const std::vector<std::string>& names) {
  StringSet requested;
  for (const std::string& n : names) requested.emplace(canonical_field_name(n));
  if (requested.empty()) return Json::object();

  StringMap<FieldCounts> fields;
  auto counts_of = [&](std::string_view name) -> FieldCounts& {
    auto it = fields.find(name);
    if (it == fields.end()) it = fields.emplace(std::string(name), FieldCounts{}).first;
    return it->second;
  };

  struct DateKey {
    std::string_view key;
    PropertyKey property;
    DateParts parts;
    std::string year_name, month_name, day_name;
  };
  std::vector<DateKey> date_keys;
  for (std::string_view k : kDateKeys) {
    DateKey d{k, PropertyKey(k), {}, std::string(k) + "_year", std::string(k) + "_month",
              std::string(k) + "_day"};
    d.parts.year = requested.contains(d.year_name);
    d.parts.month = requested.contains(d.month_name);
    d.parts.day = requested.contains(d.day_name);
    if (d.parts.any()) date_keys.push_back(std::move(d));
  }

  const bool without_tags = requested.contains("withoutTags");
  const bool with_notes = requested.contains("withNotes");
  const bool cross_rating = requested.contains("rating");
  const bool cross_status = requested.contains("status");
  const bool cross_read = requested.contains("readStatus");
  const bool any_cross = cross_rating || cross_status || cross_read;
  PropertyKey type_key("type"), rating_key("rating"), status_key("status"), read_key("readStatus");
  CrossCounts rating_cross, status_cross, read_cross;
  std::vector<std::string> types;

  for (uint32_t doc : result) {
    auto view = index.document(doc);
    if (!view) continue;
    ValueRef f = view->fields;

    for_each_property_entry(f, [&](std::string_view name, ValueRef value) {
      if (!requested.contains(name)) return;
      FieldCounts& c = counts_of(name);
      for_each_value_text(value, [&](std::string_view t) { c.add(t, kFacetValueLimit); });
    });

    for (const DateKey& d : date_keys) {
      auto v = property_value(f, d.property);
      if (!v) continue;
      auto ms = date_millis_of(*v);
      if (!ms) continue;
      dates::CivilDate date = utc_date_of_millis(*ms);
      if (date.year < kFacetMinYear || date.year > kFacetMaxYear) continue;
      if (d.parts.year) counts_of(d.year_name).add(year_text(date), kFacetValueLimit);
      if (d.parts.month) counts_of(d.month_name).add(month_text(date), kFacetValueLimit);
      if (d.parts.day) counts_of(d.day_name).add(day_text(date), kFacetValueLimit);
    }

    if (without_tags && has_no_tags(f)) counts_of("withoutTags").add("true", kFacetValueLimit);
    if (with_notes && has_note_text(f)) counts_of("withNotes").add("true", kFacetValueLimit);

    if (any_cross) {
      auto type = property_value(f, type_key);
      if (!type) continue;
      types = value_texts(*type);
      if (types.empty()) continue;
      auto cross = [&](bool wanted, const PropertyKey& key, CrossCounts& into) {
        if (!wanted) return;
        auto v = property_value(f, key);
        if (!v) return;
        std::vector<std::string> texts = value_texts(*v);
        for (const std::string& t : types) {
          Counts& c = into[t];
          for (const std::string& x : texts) ++c[x];
        }
      };
      cross(cross_rating, rating_key, rating_cross);
      cross(cross_status, status_key, status_cross);
      cross(cross_read, read_key, read_cross);
    }
  }

  Json out = Json::object();
  for (const auto& [name, c] : fields)
    if (!c.counts.empty()) out[name] = to_json(c.counts);

  finish_facets(out, requested, rating_cross, status_cross, read_cross);
  return out;
}

}  // namespace tavrenlok::query_engine
