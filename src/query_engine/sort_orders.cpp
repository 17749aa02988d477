// The prepared sort orders of the query index: see query_index.h.
//
// Each document's sort key (number, date in milliseconds, lower-cased text)
// is computed once per sort, never inside the comparison, and a text is
// only computed when a comparison needs it. A changed document moves by one
// removal and one binary insertion; that gives the same list as a full
// stable sort as long as the comparison is a strict order, which holds
// unless the field's values mix numbers, dates and other values (then the
// order is sorted again in full).
#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

#include "query_engine/index_internal.h"
#include "query_engine/unicode.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::query_engine {

namespace {

struct SortKey {
  enum Class : uint8_t { None, Number, Date, Other };
  Class cls = None;
  bool has_ms = false;
  double num = 0;
  int64_t ms = 0;
  const uint64_t* value_words = nullptr;  // the value, when there is one
  const char* value_strings = nullptr;
  std::string_view id;
  mutable std::unique_ptr<std::string> text;  // computed on first need

  const std::string& text_of() const {
    if (!text) {
      auto t = id_text_of(ValueRef(value_words, value_strings));
      text = std::make_unique<std::string>(t ? unicode::lower(*t) : std::string());
    }
    return *text;
  }
};

SortKey make_key(std::optional<ValueRef> fields, std::string_view id, const PropertyKey& key,
                 bool date_field) {
  SortKey k;
  k.id = id;
  if (!fields) return k;
  std::optional<ValueRef> value = property_value(*fields, key);
  if (!value) return k;
  k.value_words = value->words();
  k.value_strings = value->strings();
  if (date_field) {
    if (auto ms = date_millis_of(*value)) {
      k.has_ms = true;
      k.ms = *ms;
    }
  }
  if (value->is_number()) {
    k.cls = SortKey::Number;
    k.num = value->as_double();
  } else {
    k.cls = k.has_ms ? SortKey::Date : SortKey::Other;
  }
  return k;
}

// compare_field_values over prepared keys: true when A goes before B.
bool key_before(const SortKey& a, const SortKey& b, bool date_field) {
  if (a.cls == SortKey::None || b.cls == SortKey::None) {
    if (a.cls != SortKey::None) return true;
    if (b.cls != SortKey::None) return false;
    return a.id < b.id;
  }
  if (a.cls == SortKey::Number && b.cls == SortKey::Number) {
    if (a.num < b.num) return true;
    if (b.num < a.num) return false;
    return a.id < b.id;
  }
  if (date_field && a.has_ms && b.has_ms) {
    if (a.ms != b.ms) return a.ms < b.ms;
    return a.id < b.id;
  }
  int c = a.text_of().compare(b.text_of());
  if (c != 0) return c < 0;
  return a.id < b.id;
}

void count_key(size_t& numbers, size_t& dates, size_t& others, const SortKey& k, int delta) {
  size_t* counter = nullptr;
  switch (k.cls) {
    case SortKey::Number:
      counter = &numbers;
      break;
    case SortKey::Date:
      counter = &dates;
      break;
    case SortKey::Other:
      counter = &others;
      break;
    default:
      return;
  }
  if (delta > 0) {
    ++*counter;
  } else if (*counter > 0) {
    --*counter;
  }
}

// Documents per block of a sort on the pool.
constexpr size_t kSortBlock = 8192;

// Sorts `v` by `less`, a total order (so that every sort gives the same
// list): blocks sorted on the pool, then merged pairwise.
template <typename T, typename Less>
void sort_in_blocks(std::vector<T>& v, Less less, WorkerPool* pool) {
  const size_t parts = pool ? std::min(pool->size() * 2, v.size() / kSortBlock) : 1;
  if (parts <= 1) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  std::vector<size_t> bound(parts + 1);
  for (size_t p = 0; p <= parts; ++p) bound[p] = v.size() * p / parts;
  pool->parallel_for(parts, [&](size_t p) {
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(bound[p]),
              v.begin() + static_cast<std::ptrdiff_t>(bound[p + 1]), less);
  });
  std::vector<T> merged(v.size());
  for (size_t width = 1; width < parts; width *= 2) {
    const size_t pairs = (parts + 2 * width - 1) / (2 * width);
    pool->parallel_for(pairs, [&](size_t k) {
      const size_t lo = bound[2 * width * k];
      const size_t mid = bound[std::min(parts, 2 * width * k + width)];
      const size_t hi = bound[std::min(parts, 2 * width * k + 2 * width)];
      auto at = [](auto& c, size_t i) { return c.begin() + static_cast<std::ptrdiff_t>(i); };
      std::merge(at(v, lo), at(v, mid), at(v, mid), at(v, hi), at(merged, lo), less);
    });
    v.swap(merged);
  }
}

bool mixed(size_t numbers, size_t dates, size_t others) {
  return (numbers != 0) + (dates != 0) + (others != 0) > 1;
}

}  // namespace

bool QueryIndex::in_order(const SortOrder& order, const Slot& s) const {
  return s.placed || s.added_seq <= order.built_seq;
}

void QueryIndex::order_full_sort(SortOrder& order) {
  order.docs.clear();
  auto it = object_docs_.find(order.object);
  if (it != object_docs_.end()) {
    order.docs.resize(it->second.cardinality());
    it->second.toUint32Array(order.docs.data());
  }
  sort_documents(order, [&](DocId doc) -> std::optional<DocumentFields> {
    const Slot* s = slot_of(doc);
    if (!s) return std::nullopt;
    return DocumentFields{s->fields.ref(), s->id};
  });
  order.built_seq = change_seq_;
}

void QueryIndex::sort_documents(SortOrder& order,
                                FunctionRef<std::optional<DocumentFields>(DocId)> fields_of,
                                WorkerPool* pool) {
  PropertyKey key(order.passed);
  const size_t n = order.docs.size();
  std::vector<SortKey> keys(n);
  // The keys in blocks (on the pool when there is one), each block
  // counting its kinds.
  const size_t blocks = pool ? (n + kSortBlock - 1) / kSortBlock : 1;
  std::vector<std::array<size_t, 3>> kinds_of(blocks, {0, 0, 0});
  auto make_keys = [&](size_t b) {
    const size_t end = pool ? std::min(n, (b + 1) * kSortBlock) : n;
    for (size_t i = pool ? b * kSortBlock : 0; i < end; ++i) {
      auto f = fields_of(order.docs[i]);
      keys[i] = f ? make_key(f->fields, f->id, key, order.date_field)
                  : make_key(std::nullopt, {}, key, order.date_field);
      count_key(kinds_of[b][0], kinds_of[b][1], kinds_of[b][2], keys[i], +1);
    }
  };
  if (pool) {
    pool->parallel_for(blocks, make_keys);
  } else {
    make_keys(0);
  }
  order.numbers = order.dates = order.others = 0;
  for (const auto& k : kinds_of) {
    order.numbers += k[0];
    order.dates += k[1];
    order.others += k[2];
  }
  // Where every value is a number, or every value a date in a date field,
  // the comparison is a total order on (value, record id): a plain sort of
  // compact tuples gives the same list as the stable sort over keys.
  size_t kinds = (order.numbers != 0) + (order.dates != 0) + (order.others != 0);
  bool all_numbers = kinds == 1 && order.numbers != 0;
  bool all_dates = kinds == 1 && order.dates != 0 && order.date_field;
  if (kinds == 0 || all_numbers || all_dates) {
    struct Entry {
      double num;
      int64_t ms;
      std::string_view id;
      DocId doc;
      bool none;
    };
    std::vector<Entry> entries(n);
    for (size_t i = 0; i < n; ++i)
      entries[i] = Entry{keys[i].num, keys[i].ms, keys[i].id, order.docs[i], keys[i].cls == SortKey::None};
    sort_in_blocks(entries, [&](const Entry& a, const Entry& b) {
      if (a.none != b.none) return b.none;
      if (!a.none) {
        if (all_numbers) {
          if (a.num != b.num) return a.num < b.num;
        } else if (a.ms != b.ms) {
          return a.ms < b.ms;
        }
      }
      return a.id < b.id;
    }, pool);
    for (size_t i = 0; i < n; ++i) order.docs[i] = entries[i].doc;
  } else {
    std::vector<uint32_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    bool date_field = order.date_field;
    auto before = [&](uint32_t a, uint32_t b) { return key_before(keys[a], keys[b], date_field); };
    if (kinds == 1 && pool) {
      // Texts alone (and documents without a value): a total order on
      // (text, record id), so sorting blocks on the pool and merging them
      // gives the one sorted list. The texts are made first, in parallel.
      pool->parallel_for(blocks, [&](size_t b) {
        const size_t end = std::min(n, (b + 1) * kSortBlock);
        for (size_t i = b * kSortBlock; i < end; ++i)
          if (keys[i].cls != SortKey::None) keys[i].text_of();
      });
      sort_in_blocks(idx, before, pool);
    } else {
      // Mixed kinds: the comparison is no strict order, and the list is
      // whatever this stable sort makes of it.
      std::stable_sort(idx.begin(), idx.end(), before);
    }
    std::vector<DocId> sorted(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = order.docs[idx[i]];
    order.docs = std::move(sorted);
  }
  order.stale = false;
}

void QueryIndex::order_insert(SortOrder& order, DocId doc) {
  const Slot* s = slot_of(doc);
  if (!s) return;
  if (order.passed != order.field) {
    // Changes re-sort an order by its own (canonical) name.
    order.passed = order.field;
    order.date_field = is_date_field(order.field);
    order.stale = true;
  }
  if (order.stale) return;
  PropertyKey key(order.passed);
  SortKey k = make_key(s->fields.ref(), s->id, key, order.date_field);
  count_key(order.numbers, order.dates, order.others, k, +1);
  if (mixed(order.numbers, order.dates, order.others)) {
    order.stale = true;
    return;
  }
  size_t lo = 0, hi = order.docs.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const Slot* m = slot_of(order.docs[mid]);
    SortKey mk = m ? make_key(m->fields.ref(), m->id, key, order.date_field)
                   : make_key(std::nullopt, {}, key, order.date_field);
    if (key_before(k, mk, order.date_field)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  order.docs.insert(order.docs.begin() + static_cast<std::ptrdiff_t>(lo), doc);
}

void QueryIndex::order_remove(SortOrder& order, DocId doc) {
  const Slot* s = slot_of(doc);
  if (order.passed != order.field) {
    order.passed = order.field;
    order.date_field = is_date_field(order.field);
    order.stale = true;
  }
  PropertyKey key(order.passed);
  if (s && !order.stale) {
    SortKey k = make_key(s->fields.ref(), s->id, key, order.date_field);
    count_key(order.numbers, order.dates, order.others, k, -1);
    size_t lo = 0, hi = order.docs.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      const Slot* m = slot_of(order.docs[mid]);
      SortKey mk = m ? make_key(m->fields.ref(), m->id, key, order.date_field)
                     : make_key(std::nullopt, {}, key, order.date_field);
      if (key_before(mk, k, order.date_field)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo < order.docs.size() && order.docs[lo] == doc) {
      order.docs.erase(order.docs.begin() + static_cast<std::ptrdiff_t>(lo));
      return;
    }
  }
  auto it = std::find(order.docs.begin(), order.docs.end(), doc);
  if (it != order.docs.end()) order.docs.erase(it);
}

void QueryIndex::mark_orders_depending_on(FieldId object, std::string_view field) {
  static const StringSet containers = {"customProperties", "properties", "aiProperties",
                                       "aiMeta", "task", "_id", "id"};
  for (auto& order : orders_) {
    if (order->object != object || order->stale) continue;
    PropertyKey key(order->passed);
    if (key.rule() == PropertyKey::Rule::WholeRecord || key.name() == field ||
        containers.count(field))
      order->stale = true;
  }
}

void QueryIndex::materialize_field(std::string_view object, std::string_view field) {
  order_full_sort(order_for(orders_, object, field));
}

const std::vector<DocId>* QueryIndex::sort_order(std::string_view object,
                                                 std::string_view canonical_field) const {
  auto obj = FieldNames::find(object);
  if (!obj) return nullptr;
  for (const auto& o : orders_) {
    if (o->object == *obj && o->field == canonical_field) return &o->docs;
  }
  return nullptr;
}

bool QueryIndex::compare_field_values(std::string_view field, DocId a, DocId b) const {
  PropertyKey key(field);
  bool date_field = is_date_field(field);
  const Slot* sa = slot_of(a);
  const Slot* sb = slot_of(b);
  SortKey ka = sa ? make_key(sa->fields.ref(), sa->id, key, date_field)
                  : make_key(std::nullopt, {}, key, date_field);
  SortKey kb = sb ? make_key(sb->fields.ref(), sb->id, key, date_field)
                  : make_key(std::nullopt, {}, key, date_field);
  return key_before(ka, kb, date_field);
}

}  // namespace tavrenlok::query_engine
