// Facet counting: see facets.h.
//
// One pass over the result documents. Entries whose name is not requested
// are skipped before any text is made, the derived date entries are only
// made when some date part is requested, and counts live in hash maps that
// are sorted once when the answer is written.
#include "query_engine/facets.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "query_engine/date_text.h"
#include "query_engine/filter_tree.h"
#include "query_engine/record_values.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

namespace {

constexpr std::string_view kDateKeys[] = {"createdAt", "updatedAt",   "dueDate",   "reminder_time",
                                          "time",      "logDate",     "logDueDate"};
constexpr int64_t kFacetMinYear = -262'143;
constexpr int64_t kFacetMaxYear = 262'142;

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

}  // namespace

Json compute_facets(const QueryIndex& index, const Roaring& result,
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
  return out;
}

}  // namespace tavrenlok::query_engine
