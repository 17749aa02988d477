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

// A document's sort key kept past its slot (replace_record): the parts
// the comparison reads within one kind of value, the text only for values
// compared by text.
struct HeldKey {
  SortKey::Class cls = SortKey::None;
  bool has_ms = false;
  double num = 0;
  int64_t ms = 0;
  std::string text;
};

HeldKey hold(const SortKey& k) {
  HeldKey h{k.cls, k.has_ms, k.num, k.ms, {}};
  if (k.cls == SortKey::Other) h.text = k.text_of();
  return h;
}

// The key again, for comparisons, under the record id `id`.
SortKey unhold(const HeldKey& h, std::string_view id) {
  SortKey k;
  k.cls = h.cls;
  k.has_ms = h.has_ms;
  k.num = h.num;
  k.ms = h.ms;
  k.id = id;
  k.text = std::make_unique<std::string>(h.text);
  return k;
}

// Whether a document whose key was `before` and is `now` (same record id)
// compares with every other document of an order whose values are all of
// one kind exactly as before: then its place has not changed.
bool same_place(const HeldKey& before, const SortKey& now) {
  if (before.cls != now.cls) return false;
  switch (now.cls) {
    case SortKey::None:
      return true;
    case SortKey::Number:
      return before.num == now.num;
    case SortKey::Date:
      return before.ms == now.ms;
    default:
      return before.text == now.text_of();
  }
}

// Documents per block of work on the pool (reading keys, sorting).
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

// The documents of an object's bitmap, in doc-id order.
void take_docs(std::vector<DocId>& docs, const Roaring* bitmap) {
  docs.clear();
  if (!bitmap) return;
  docs.resize(bitmap->cardinality());
  bitmap->toUint32Array(docs.data());
}

// The key an order holds a document by; a document without a slot sorts
// as one without the value.
template <typename Slot>
SortKey key_of_slot(const Slot* s, const PropertyKey& key, bool date_field) {
  return s ? make_key(s->fields.ref(), s->id, key, date_field)
           : make_key(std::nullopt, {}, key, date_field);
}

// Takes `doc` out of `docs`, sorted by the keys `key_at` gives, where `k`
// is the key it sits there by. The search passes over the document's own
// entry, whose slot may already hold newer values (an equal key is never
// before it, so the search ends there either way); an entry that is not
// where its key says is looked for in full.
template <typename KeyAt>
void erase_sorted(std::vector<DocId>& docs, DocId doc, const SortKey& k, bool date_field, KeyAt key_at) {
  size_t lo = 0, hi = docs.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (docs[mid] == doc || !key_before(key_at(docs[mid]), k, date_field)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo < docs.size() && docs[lo] == doc) {
    docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(lo));
    return;
  }
  auto it = std::find(docs.begin(), docs.end(), doc);
  if (it != docs.end()) docs.erase(it);
}

// The keys of docs[begin, end); key_of(doc) gives a document's key. It
// reads the documents only: parts of one order may be filled on several
// threads at once.
template <typename KeyOf>
void fill_keys(const std::vector<DocId>& docs, std::vector<SortKey>& keys, size_t begin, size_t end,
               KeyOf key_of) {
  for (size_t i = begin; i < end; ++i) keys[i] = key_of(docs[i]);
}

// Sorts `docs` by their keys (keys[i] is docs[i]'s) and counts the kinds
// of values among them; on the pool when one is given.
void sort_by_keys(std::vector<DocId>& docs, std::vector<SortKey>& keys, bool date_field, size_t& numbers,
                  size_t& dates, size_t& others, WorkerPool* pool = nullptr) {
  numbers = dates = others = 0;
  for (const SortKey& k : keys) count_key(numbers, dates, others, k, +1);
  // Where every value is a number, or every value a date in a date field,
  // the comparison is a total order on (value, record id): a plain sort of
  // compact tuples gives the same list as the stable sort over keys.
  size_t kinds = (numbers != 0) + (dates != 0) + (others != 0);
  bool all_numbers = kinds == 1 && numbers != 0;
  bool all_dates = kinds == 1 && dates != 0 && date_field;
  if (kinds == 0 || all_numbers || all_dates) {
    struct Entry {
      double num;
      int64_t ms;
      std::string_view id;
      DocId doc;
      bool none;
    };
    std::vector<Entry> entries(docs.size());
    for (size_t i = 0; i < keys.size(); ++i)
      entries[i] = Entry{keys[i].num, keys[i].ms, keys[i].id, docs[i], keys[i].cls == SortKey::None};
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
    for (size_t i = 0; i < entries.size(); ++i) docs[i] = entries[i].doc;
  } else {
    std::vector<uint32_t> idx(docs.size());
    std::iota(idx.begin(), idx.end(), 0u);
    auto before = [&](uint32_t a, uint32_t b) { return key_before(keys[a], keys[b], date_field); };
    if (kinds == 1 && pool) {
      // Texts alone (and documents without a value): a total order on
      // (text, record id), so sorting blocks on the pool and merging them
      // gives the one sorted list. The texts are made first, in parallel.
      const size_t blocks = (keys.size() + kSortBlock - 1) / kSortBlock;
      pool->parallel_for(blocks, [&](size_t b) {
        const size_t end = std::min(keys.size(), (b + 1) * kSortBlock);
        for (size_t i = b * kSortBlock; i < end; ++i)
          if (keys[i].cls != SortKey::None) keys[i].text_of();
      });
      sort_in_blocks(idx, before, pool);
    } else {
      // Mixed kinds: the comparison is no strict order, and the list is
      // whatever this stable sort makes of it.
      std::stable_sort(idx.begin(), idx.end(), before);
    }
    std::vector<DocId> sorted(idx.size());
    for (size_t i = 0; i < idx.size(); ++i) sorted[i] = docs[idx[i]];
    docs = std::move(sorted);
  }
}

}  // namespace

bool QueryIndex::in_order(const SortOrder& order, const Slot& s) const {
  return s.placed || s.added_seq <= order.built_seq;
}

void QueryIndex::order_full_sort(SortOrder& order) {
  auto it = object_docs_.find(order.object);
  take_docs(order.docs, it == object_docs_.end() ? nullptr : &it->second);
  std::vector<SortKey> keys(order.docs.size());
  PropertyKey key(order.passed);
  fill_keys(order.docs, keys, 0, keys.size(),
            [&](DocId d) { return key_of_slot(slot_of(d), key, order.date_field); });
  sort_by_keys(order.docs, keys, order.date_field, order.numbers, order.dates, order.others);
  order.stale = false;
  order.built_seq = change_seq_;
}

void QueryIndex::sort_documents(SortOrder& order,
                                FunctionRef<std::optional<DocumentFields>(DocId)> fields_of,
                                WorkerPool* pool) {
  PropertyKey key(order.passed);
  const size_t n = order.docs.size();
  std::vector<SortKey> keys(n);
  auto key_of = [&](DocId d) {
    auto f = fields_of(d);
    return f ? make_key(f->fields, f->id, key, order.date_field)
             : make_key(std::nullopt, {}, key, order.date_field);
  };
  if (pool) {
    pool->parallel_for((n + kSortBlock - 1) / kSortBlock, [&](size_t b) {
      fill_keys(order.docs, keys, b * kSortBlock, std::min(n, (b + 1) * kSortBlock), key_of);
    });
  } else {
    fill_keys(order.docs, keys, 0, n, key_of);
  }
  sort_by_keys(order.docs, keys, order.date_field, order.numbers, order.dates, order.others, pool);
  order.stale = false;
}

void QueryIndex::order_take_own_name(SortOrder& order) {
  if (order.passed == order.field) return;
  // Changes re-sort an order by its own (canonical) name.
  order.passed = order.field;
  order.date_field = is_date_field(order.field);
  order.stale = true;
}

void QueryIndex::order_insert(SortOrder& order, DocId doc) {
  const Slot* s = slot_of(doc);
  if (!s) return;
  order_take_own_name(order);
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
    if (key_before(k, key_of_slot(slot_of(order.docs[mid]), key, order.date_field), order.date_field)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  order.docs.insert(order.docs.begin() + static_cast<std::ptrdiff_t>(lo), doc);
}

void QueryIndex::order_remove(SortOrder& order, DocId doc) {
  const Slot* s = slot_of(doc);
  order_take_own_name(order);
  PropertyKey key(order.passed);
  if (s && !order.stale) {
    SortKey k = make_key(s->fields.ref(), s->id, key, order.date_field);
    count_key(order.numbers, order.dates, order.others, k, -1);
    erase_sorted(order.docs, doc, k, order.date_field,
                 [&](DocId d) { return key_of_slot(slot_of(d), key, order.date_field); });
    return;
  }
  auto it = std::find(order.docs.begin(), order.docs.end(), doc);
  if (it != order.docs.end()) order.docs.erase(it);
}

void QueryIndex::replace_record(std::string_view object, std::string_view id, DocId doc,
                                ValueRef data) {
  auto ordinary = [&] {
    remove_document(object, id);
    add_record(object, id, doc, data);
  };
  auto obj = FieldNames::find(object);
  uint32_t si = obj ? doc_table_->find(*obj, id) : UINT32_MAX;
  if (si == UINT32_MAX || slots_[si].doc_id != doc) return ordinary();

  // The key the record has in each prepared order that holds it. Stale
  // orders are sorted again in full at finish_changes whatever they hold;
  // an order still waiting for this record (added since its sort, not yet
  // placed) takes the ordinary path.
  struct Kept {
    SortOrder* order;
    HeldKey key;
  };
  std::vector<Kept> kept;
  {
    const Slot& old = slots_[si];
    for (auto& order : orders_) {
      if (order->object != old.object) continue;
      order_take_own_name(*order);
      if (order->stale) continue;
      if (!in_order(*order, old)) return ordinary();
      PropertyKey key(order->passed);
      kept.push_back(Kept{order.get(), hold(make_key(old.fields.ref(), old.id, key, order->date_field))});
    }
  }
  remove_slot(doc, false);
  add_record(object, id, doc, data);
  Slot* s = slot_of(doc);
  if (!s) return;
  for (Kept& k : kept) {
    SortOrder& order = *k.order;
    if (order.stale) continue;
    PropertyKey key(order.passed);
    SortKey now = make_key(s->fields.ref(), s->id, key, order.date_field);
    if (same_place(k.key, now)) continue;
    // Moved: out from the place the old key gives (the order is sorted by
    // it, this document included), then in by the new key.
    SortKey before = unhold(k.key, s->id);
    count_key(order.numbers, order.dates, order.others, before, -1);
    erase_sorted(order.docs, doc, before, order.date_field,
                 [&](DocId d) { return key_of_slot(slot_of(d), key, order.date_field); });
    order_insert(order, doc);
  }
  // In every prepared order of its object now (the stale ones are sorted
  // in full): finish_changes has nothing to place.
  s->placed = true;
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

void QueryIndex::materialize_fields(
    std::span<const std::pair<std::string_view, std::string_view>> fields, WorkerPool& pool) {
  std::vector<SortOrder*> orders;
  for (const auto& [object, field] : fields) {
    SortOrder* order = &order_for(orders_, object, field);
    if (std::find(orders.begin(), orders.end(), order) == orders.end()) orders.push_back(order);
  }
  // The keys are read in parts of every order at once (a few large orders
  // would otherwise each keep one thread busy while the rest wait), then
  // each order is sorted on a thread of its own.
  std::vector<std::vector<SortKey>> keys(orders.size());
  struct Part {
    size_t order, begin, end;
  };
  std::vector<Part> parts;
  for (size_t o = 0; o < orders.size(); ++o) {
    SortOrder& order = *orders[o];
    auto it = object_docs_.find(order.object);
    take_docs(order.docs, it == object_docs_.end() ? nullptr : &it->second);
    keys[o].resize(order.docs.size());
    for (size_t b = 0; b < keys[o].size(); b += kSortBlock)
      parts.push_back(Part{o, b, std::min(keys[o].size(), b + kSortBlock)});
  }
  pool.parallel_for(parts.size(), [&](size_t i) {
    const Part& p = parts[i];
    const SortOrder& order = *orders[p.order];
    PropertyKey key(order.passed);
    fill_keys(order.docs, keys[p.order], p.begin, p.end,
              [&](DocId d) { return key_of_slot(slot_of(d), key, order.date_field); });
  });
  pool.parallel_for(orders.size(), [&](size_t o) {
    SortOrder& order = *orders[o];
    sort_by_keys(order.docs, keys[o], order.date_field, order.numbers, order.dates, order.others);
    order.stale = false;
    order.built_seq = change_seq_;
  });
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
