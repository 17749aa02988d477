// Sorting and paging: see sorting.h.
//
// Colour and manual orders compute each document's distance or rank once
// and sort the decorated list, rather than recomputing inside the
// comparison.
#include "query_engine/sorting.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <unordered_map>

#include "query_engine/filter_nodes.h"

namespace tavrenlok::query_engine {

namespace {

// True only for exactly four characters equal to "desc" once ASCII capitals are lowered, so "DESC"
// counts but "descending" does not.
bool is_desc(std::string_view direction) {
  if (direction.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = direction[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != "desc"[i]) return false;
  }
  return true;
}

// Whether the document exists and holds a value for the key that is neither null nor an empty
// string; the descending scan uses it to find where real values end.
bool real_value(const QueryIndex& index, DocId doc, const PropertyKey& key) {
  auto view = index.document(doc);
  if (!view) return false;
  auto v = property_value(view->fields, key);
  if (!v || v->is_null()) return false;
  return !(v->is_string() && v->as_string().empty());
}

// Looser than real_value: null and empty-string values count, only a missing property or document
// does not.
bool has_value(const QueryIndex& index, DocId doc, const PropertyKey& key) {
  auto view = index.document(doc);
  return view && property_value(view->fields, key).has_value();
}

}  // namespace

// A group with a "filters" array is searched child by child and ends the search there, so its own
// "filter" link is never followed.
std::optional<ColourTarget> find_colour_target(const Json& node) {
  const Json* current = &node;
  while (current) {
    const Json* root = filter_tree_root(*current);
    if (!root || !root->is_object()) return std::nullopt;
    const Json* field = member(*root, "field");
    if (field && field->is_string() && field->get_ref<const std::string&>() == "imageColor") {
      const Json* value = member(*root, "value");
      if (!value) return std::nullopt;
      // An "imageColor" leaf ends this branch even when its value gives no target; a calling group
      // then tries the next sibling.
      return colour_filter_value(*value);
    }
    if (const Json* filters = member(*root, "filters"); filters && filters->is_array()) {
      for (const Json& child : *filters)
        if (auto t = find_colour_target(child)) return t;
      return std::nullopt;
    }
    current = member(*root, "filter");
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> colour_order(const QueryIndex& index, const Roaring& result,
                                                     const Json* tree) {
  if (!tree) return std::nullopt;
  auto target = find_colour_target(*tree);
  if (!target) return std::nullopt;
  struct Item {
    double distance;
    std::string_view id;
  };
  std::vector<Item> items;
  items.reserve(result.cardinality());
  for (uint32_t doc : result) {
    auto view = index.document(doc);
    if (!view) continue;
    auto c = index.color(doc);
    // Documents without a colour get infinite distance, so they sort after every coloured one and
    // among themselves by record id.
    items.push_back({c ? colour_distance(target->colour, *c) : std::numeric_limits<double>::infinity(),
                     view->id});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.distance < b.distance) return true;
    if (b.distance < a.distance) return false;
    return a.id < b.id;
  });
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const Item& i : items) ids.emplace_back(i.id);
  return ids;
}

std::vector<std::string> page_of_order(const std::vector<std::string>& ids, uint32_t offset,
                                       uint32_t page_size) {
  if (offset >= ids.size()) return {};
  // The sum is taken in size_t so it cannot wrap in 32 bits; 5 ids with offset 3 and size 5 give
  // end 5 and two ids.
  size_t end = std::min<size_t>(ids.size(), size_t{offset} + page_size);
  return std::vector<std::string>(ids.begin() + offset, ids.begin() + static_cast<ptrdiff_t>(end));
}

std::vector<std::string> field_order_page(const QueryIndex& index, std::string_view object,
                                          const Roaring& result, std::string_view field,
                                          std::string_view direction, uint32_t offset,
                                          uint32_t page_size) {
  const std::vector<DocId>* order = index.sort_order(object, canonical_field_name(field));
  // Only the field's own order is known to keep documents without the value at its tail; the
  // createdAt fallback is scanned in full.
  bool own_order = order != nullptr;
  if (!order) order = index.sort_order(object, "createdAt");
  std::vector<std::string> page;
  if (!order || order->empty()) return page;
  const std::vector<DocId>& l = *order;
  uint32_t skipped = 0;
  // Returns false once the page is full; the offset counts only documents in the result.
  auto visit = [&](DocId doc) {
    if (!result.contains(doc)) return true;
    if (skipped < offset) {
      ++skipped;
      return true;
    }
    if (auto view = index.document(doc)) page.emplace_back(view->id);
    return page.size() < page_size;
  };

  if (!is_desc(direction)) {
    for (DocId doc : l)
      if (!visit(doc)) break;
    return page;
  }
  PropertyKey key(field);
  // In the field's own order the documents without a value form the tail,
  // so the scan for the last real value can start where that tail begins.
  size_t end = l.size();
  if (own_order) {
    auto first_without = std::partition_point(
        l.begin(), l.end(), [&](DocId doc) { return has_value(index, doc, key); });
    end = static_cast<size_t>(first_without - l.begin());
  }
  // Descending runs from the last real value back to the start, then forward over the null, empty
  // or missing entries after it; the rating order c, f, a, e, b, d gives b, e, a, f, c, d.
  std::optional<size_t> last_real;
  for (size_t i = end; i-- > 0;) {
    if (real_value(index, l[i], key)) {
      last_real = i;
      break;
    }
  }
  if (!last_real) {
    for (DocId doc : l)
      if (!visit(doc)) break;
    return page;
  }
  for (size_t i = *last_real + 1; i-- > 0;)
    if (!visit(l[i])) return page;
  for (size_t i = *last_real + 1; i < l.size(); ++i)
    if (!visit(l[i])) break;
  return page;
}

std::vector<std::string> manual_order_page(const QueryIndex& index, std::string_view object,
                                           const Roaring& result,
                                           const StringMap<double>& dashboard_order,
                                           uint32_t offset, uint32_t page_size) {
  std::unordered_map<DocId, double> default_rank;
  if (const std::vector<DocId>* created = index.sort_order(object, "createdAt")) {
    double k = 0;
    // Walks the createdAt order from its end, so the newest gets 1000; k grows for every document
    // in the order, not only those in the result.
    for (size_t i = created->size(); i-- > 0;) {
      k += 1;
      DocId doc = (*created)[i];
      if (result.contains(doc)) default_rank.emplace(doc, k * 1000.0);
    }
  }
  struct Item {
    double rank;
    std::string_view id;
    bool has_document;
  };
  std::vector<Item> items;
  items.reserve(result.cardinality());
  for (uint32_t doc : result) {
    auto view = index.document(doc);
    std::string_view id = view ? view->id : std::string_view();
    double rank = DBL_MAX;
    // The dashboard's rank applies only when the document exists; otherwise the createdAt rank,
    // and DBL_MAX puts anything with neither last.
    if (auto it = dashboard_order.find(id); view && it != dashboard_order.end()) {
      rank = it->second;
    } else if (auto d = default_rank.find(doc); d != default_rank.end()) {
      rank = d->second;
    }
    items.push_back({rank, id, view.has_value()});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.rank < b.rank) return true;
    if (b.rank < a.rank) return false;
    return a.id < b.id;
  });
  std::vector<std::string> page;
  // An item without a document still takes a place in the window but is not returned, leaving the
  // page short.
  for (size_t i = offset; i < items.size() && i < size_t{offset} + page_size; ++i)
    if (items[i].has_document) page.emplace_back(items[i].id);
  return page;
}

}  // namespace tavrenlok::query_engine
