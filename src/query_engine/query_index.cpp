// The query index's documents, postings and colours: see query_index.h.
// Sort orders live in sort_orders.cpp, link counts in link_counts.cpp and
// the description in index_describe.cpp.
#include "query_engine/query_index.h"

#include <algorithm>

#include "query_engine/index_internal.h"
#include "query_engine/projection.h"

namespace tavrenlok::query_engine {

// Interned once, on the first call, under static-local initialisation. Later calls return the same
// FieldIds without touching the name table.
const IndexNames& IndexNames::get() {
  static const IndexNames names = [] {
    IndexNames n;
    n.bookmarks = FieldNames::intern("bookmarks");
    n.backlinks = FieldNames::intern("backlinks");
    n.content = FieldNames::intern("content");
    n.id_field = FieldNames::intern("_id");
    n.object_type = FieldNames::intern("objectType");
    n.bookmark_id = FieldNames::intern("bookmarkId");
    n.parent = FieldNames::intern("parent");
    n.target_id = FieldNames::intern("targetId");
    n.highlight_count = FieldNames::intern("highlightCount");
    n.backlink_count = FieldNames::intern("backlinkCount");
    n.with_highlights = FieldNames::intern("withHighlights");
    n.with_backlinks = FieldNames::intern("withBacklinks");
    for (size_t i = 0; i < kRecordTextFields.size(); ++i)
      n.text_keys[i] = FieldNames::intern(kRecordTextFields[i]);
    return n;
  }();
  return names;
}

// ------------------------------------------------------------- DocTable

uint64_t QueryIndex::DocTable::hash(FieldId object, std::string_view id) {
  // Mixes the object into the id's hash, so equal ids of different objects usually land on
  // different slots.
  uint64_t h = std::hash<std::string_view>{}(id) ^ (uint64_t{object} * 0x9E3779B97F4A7C15ULL);
  h ^= h >> 31;
  return h * 0xBF58476D1CE4E5B9ULL;
}

uint32_t QueryIndex::DocTable::find(FieldId object, std::string_view id) const {
  // The early return also keeps an empty table_ from being masked with size() - 1, which would
  // wrap.
  if (size_ == 0) return kEmpty;
  size_t mask = table_.size() - 1;
  // Linear probing ends at the first empty cell. insert keeps the load at or below 3/4, so an
  // empty cell always exists.
  for (size_t i = hash(object, id) & mask;; i = (i + 1) & mask) {
    uint32_t s = table_[i];
    if (s == kEmpty) return kEmpty;
    if (slot(s).object == object && slot(s).id == id) return s;
  }
}

void QueryIndex::DocTable::grow() {
  std::vector<uint32_t> old = std::move(table_);
  // Sizes start at 1024 and double, so they stay powers of two and `& mask` is a valid modulo.
  table_.assign(old.empty() ? 1024 : old.size() * 2, kEmpty);
  size_t mask = table_.size() - 1;
  for (uint32_t s : old) {
    if (s == kEmpty) continue;
    size_t i = hash(slot(s).object, slot(s).id) & mask;
    while (table_[i] != kEmpty) i = (i + 1) & mask;
    table_[i] = s;
  }
}

void QueryIndex::DocTable::reserve(size_t entries) {
  size_t want = 1024;
  while (want * 3 < entries * 4) want *= 2;
  while (table_.size() < want) grow();
}

void QueryIndex::DocTable::insert(uint32_t slot_index) {
  // Grows before passing 3/4 load. Example: a table of 1024 with 768 entries gives 769*4=3076 >
  // 3072, so it grows to 2048 first.
  if ((size_ + 1) * 4 > table_.size() * 3) grow();
  size_t mask = table_.size() - 1;
  // Does no duplicate check; a caller must know (object, id) is absent, as index_document ensures
  // by removing any holder first.
  size_t i = hash(slot(slot_index).object, slot(slot_index).id) & mask;
  while (table_[i] != kEmpty) i = (i + 1) & mask;
  table_[i] = slot_index;
  ++size_;
}

// Returns false, inserting nothing, when another slot already has the same object and id.
bool QueryIndex::DocTable::insert_unique(uint32_t slot_index) {
  if ((size_ + 1) * 4 > table_.size() * 3) grow();
  size_t mask = table_.size() - 1;
  const Slot& s = slot(slot_index);
  size_t i = hash(s.object, s.id) & mask;
  for (; table_[i] != kEmpty; i = (i + 1) & mask) {
    if (slot(table_[i]).object == s.object && slot(table_[i]).id == s.id) return false;
  }
  table_[i] = slot_index;
  ++size_;
  return true;
}

// Backward-shift deletion: the slot must be in the table, or the first search never ends. Later
// entries of the cluster move into the hole, so probes in find never meet a false empty cell.
void QueryIndex::DocTable::erase(uint32_t slot_index) {
  size_t mask = table_.size() - 1;
  size_t i = hash(slot(slot_index).object, slot(slot_index).id) & mask;
  while (table_[i] != slot_index) i = (i + 1) & mask;
  size_t j = i;
  while (true) {
    j = (j + 1) & mask;
    uint32_t s = table_[j];
    if (s == kEmpty) break;
    size_t home = hash(slot(s).object, slot(s).id) & mask;
    // An entry stays when its home lies cyclically in (i, j], because moving it to i would put it
    // before its home. Example: with mask 7, i=6 and j=1, a home of 0 stays, while a home of 5
    // moves into 6.
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    table_[i] = s;
    i = j;
  }
  table_[i] = kEmpty;
  --size_;
}

// ------------------------------------------------------------ reading

QueryIndex::QueryIndex()
    : directory_(std::make_unique<SlotDirectory>()),
      doc_table_(std::make_unique<DocTable>(&slots_)) {}

QueryIndex::~QueryIndex() = default;

// The moved-from index is left as a fresh empty one, because it receives this newly constructed
// index.
QueryIndex::QueryIndex(QueryIndex&& o) : QueryIndex() { swap(o); }

QueryIndex& QueryIndex::operator=(QueryIndex&& o) {
  if (this != &o) {
    // The old contents end up in taken and are freed when it goes out of scope.
    QueryIndex taken(std::move(o));
    swap(taken);
  }
  return *this;
}

void QueryIndex::swap(QueryIndex& o) {
  using std::swap;
  swap(slots_, o.slots_);
  swap(free_slots_, o.free_slots_);
  swap(directory_, o.directory_);
  swap(doc_table_, o.doc_table_);
  // Each DocTable points at a slots_ vector. After the swap, this doc_table_ still points at
  // o.slots_, so both are rebound to their owner's vector.
  doc_table_->rebind(&slots_);
  o.doc_table_->rebind(&o.slots_);
  swap(live_count_, o.live_count_);
  swap(object_docs_, o.object_docs_);
  postings_.swap(o.postings_);
  swap(colors_, o.colors_);
  swap(materialized_, o.materialized_);
  swap(materialized_set_, o.materialized_set_);
  swap(orders_, o.orders_);
  swap(live_highlights_, o.live_highlights_);
  swap(live_backlinks_, o.live_backlinks_);
  swap(highlight_counts_, o.highlight_counts_);
  swap(backlink_counts_, o.backlink_counts_);
  swap(changed_link_ids_, o.changed_link_ids_);
  swap(link_dirty_, o.link_dirty_);
  swap(order_pending_, o.order_pending_);
  swap(change_seq_, o.change_seq_);
  swap(facet_columns_, o.facet_columns_);
}

QueryIndex::Slot* QueryIndex::slot_of(DocId doc) {
  uint32_t s = directory_->get(doc);
  return s == SlotDirectory::kNone ? nullptr : &slots_[s];
}

const QueryIndex::Slot* QueryIndex::slot_of(DocId doc) const {
  uint32_t s = directory_->get(doc);
  return s == SlotDirectory::kNone ? nullptr : &slots_[s];
}

std::optional<QueryIndex::DocumentView> QueryIndex::document(DocId doc) const {
  const Slot* s = slot_of(doc);
  if (!s) return std::nullopt;
  return DocumentView{FieldNames::name(s->object), s->id, s->fields.ref(), s->doc_id};
}

std::optional<DocId> QueryIndex::doc_id_of(std::string_view object, std::string_view id) const {
  // Uses find, not intern, so a lookup of an unknown object name adds nothing to the name table.
  auto obj = FieldNames::find(object);
  if (!obj) return std::nullopt;
  uint32_t s = doc_table_->find(*obj, id);
  if (s == UINT32_MAX) return std::nullopt;
  return slots_[s].doc_id;
}

const Roaring* QueryIndex::object_docs(std::string_view object) const {
  auto obj = FieldNames::find(object);
  // remove_slot erases a bitmap once it empties, so objects with no documents usually give
  // nullptr.
  if (!obj) return nullptr;
  auto it = object_docs_.find(*obj);
  return it == object_docs_.end() ? nullptr : &it->second;
}

Roaring QueryIndex::object_docs_copy(std::string_view object) const {
  const Roaring* r = object_docs(object);
  return r ? *r : Roaring();
}

std::vector<std::string> QueryIndex::objects() const {
  std::vector<std::string> out;
  // Empty bitmaps are skipped here as well. The names come back sorted, not in map order.
  for (const auto& [obj, bitmap] : object_docs_)
    if (!bitmap.isEmpty()) out.emplace_back(FieldNames::name(obj));
  std::sort(out.begin(), out.end());
  return out;
}

const Posting* QueryIndex::value_docs(std::string_view object, std::string_view field,
                                      std::string_view normalized_text) const {
  auto obj = FieldNames::find(object);
  auto f = FieldNames::find(field);
  if (!obj || !f) return nullptr;
  const PostingEntry* e = postings_.find(*obj, *f, normalized_text);
  return e ? &e->posting() : nullptr;
}

// colors_ runs parallel to slots_. A reused slot can hold an old colour, so has_color decides
// whether the value counts.
std::optional<Lab> QueryIndex::color(DocId doc) const {
  uint32_t s = directory_->get(doc);
  if (s == SlotDirectory::kNone || !slots_[s].has_color) return std::nullopt;
  return colors_[s];
}

namespace {

// The NUL separator keeps pairs such as ("ab","c") and ("a","bc") from sharing a key.
std::string pair_key(std::string_view object, std::string_view field) {
  std::string k;
  k.reserve(object.size() + field.size() + 1);
  k.append(object).push_back('\0');
  k.append(field);
  return k;
}

}  // namespace

bool QueryIndex::is_materialized(std::string_view object, std::string_view field) const {
  // A "*" pair marks every field of the object as materialized.
  return materialized_set_.count(pair_key(object, field)) != 0 ||
         materialized_set_.count(pair_key(object, "*")) != 0;
}

void QueryIndex::mark_materialized(std::string_view object, std::string_view field) {
  // The set drops duplicates, and materialized_ keeps the first-marked order that
  // unmaterialized_fields returns.
  if (materialized_set_.insert(pair_key(object, field)).second)
    materialized_.emplace_back(std::string(object), std::string(field));
}

std::vector<std::string> QueryIndex::unmaterialized_fields(std::string_view object) const {
  // What a fresh build has without a pass of its own: the fields every
  // bootstrap marks (the eager projection and what derives from it). Any
  // other materialized field needs its values, even a name that other
  // objects carry eagerly (dueDate is eager for log_book, not bookmarks).
  auto from_bootstrap = [&](std::string_view field) {
    for (const auto& [o, f] : bootstrap_materialized_fields())
      if (o == object && f == field) return true;
    return false;
  };
  std::vector<std::string> out;
  for (const auto& [obj, field] : materialized_) {
    if (obj != object || field == "*" || from_bootstrap(field)) continue;
    out.push_back(field);
  }
  return out;
}

const FacetColumn* QueryIndex::facet_column(FacetColumn::Kind kind, std::string_view name) const {
  // The lock lets concurrent const readers create and cache columns; the returned pointer stays
  // valid because each column is held by a unique_ptr.
  std::lock_guard lock(facet_mutex_);
  for (const auto& c : facet_columns_)
    if (c->kind() == kind && c->name() == name) return c.get();
  // At the cap, a column not already present is not created, and the call returns nullptr.
  if (facet_columns_.size() >= kMaxFacetColumns) return nullptr;
  auto column = std::make_unique<FacetColumn>(kind, name);
  // A new column is filled from every live slot; its rows are slot indices, as facet_row returns.
  for (uint32_t si = 0; si < slots_.size(); ++si)
    if (slots_[si].live) column->update(si, slots_[si].fields.ref());
  facet_columns_.push_back(std::move(column));
  return facet_columns_.back().get();
}

uint32_t QueryIndex::facet_row(DocId doc) const {
  uint32_t si = directory_->get(doc);
  return si == SlotDirectory::kNone ? FacetColumn::kNoRow : si;
}

void QueryIndex::update_facet_cells(uint32_t slot) {
  const Slot& s = slots_[slot];
  for (auto& c : facet_columns_) c->update(slot, s.fields.ref());
}

void QueryIndex::update_facet_cells(uint32_t slot, FieldId field) {
  const Slot& s = slots_[slot];
  for (auto& c : facet_columns_)
    if (c->depends_on(field)) c->update(slot, s.fields.ref());
}

// True when the id is a key of the count map at all, whatever count it holds.
bool QueryIndex::is_highlighted(std::string_view record_id) const {
  return highlight_counts_.find(record_id) != highlight_counts_.end();
}

bool QueryIndex::is_backlinked(std::string_view record_id) const {
  return backlink_counts_.find(record_id) != backlink_counts_.end();
}

namespace {
std::vector<std::string> sorted_keys(const StringMap<uint32_t>& m) {
  std::vector<std::string> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

std::vector<std::string> QueryIndex::highlighted_ids() const { return sorted_keys(highlight_counts_); }
std::vector<std::string> QueryIndex::backlinked_ids() const { return sorted_keys(backlink_counts_); }

// ----------------------------------------------------------- changing

// A fresh slot: new, or one a removal has reset.
uint32_t QueryIndex::allocate_slot() {
  // Freed slots are reused last-in first-out; remove_slot has already reset them.
  if (!free_slots_.empty()) {
    uint32_t s = free_slots_.back();
    free_slots_.pop_back();
    return s;
  }
  // colors_ grows in step with slots_, so a slot index is always a valid colour index.
  slots_.emplace_back();
  colors_.emplace_back();
  return static_cast<uint32_t>(slots_.size() - 1);
}

// The four fields whose postings derive from link counts; posting one of them sets
// Slot::link_posted.
bool is_link_field(FieldId field) {
  const IndexNames& n = IndexNames::get();
  return field == n.highlight_count || field == n.backlink_count || field == n.with_highlights ||
         field == n.with_backlinks;
}

void QueryIndex::post(Slot& s, FieldId object, FieldId field, std::string_view text) {
  PostingEntry* e = postings_.find_or_create(object, field, text);
  // add returns false when the document is already posted here. The entry then stays out of the
  // reverse list, so each entry appears in s.postings at most once.
  if (!e->posting().add(s.doc_id)) return;
  s.postings.push_back(e);
  if (is_link_field(field)) s.link_posted = true;
}

void QueryIndex::post_keys(Slot& s, const DocumentKeys& keys) {
  for (const DocumentKeys::Item& item : keys.items) {
    PostingEntry* e = postings_.find_or_create(item.key, keys.text(item));
    if (!e->posting().add(s.doc_id)) continue;
    s.postings.push_back(e);
    if (is_link_field(static_cast<FieldId>(item.key.field_key))) s.link_posted = true;
  }
}

void QueryIndex::reserve(size_t documents) {
  slots_.reserve(documents);
  colors_.reserve(documents);
  doc_table_->reserve(documents);
  // Assumes about four postings per document.
  postings_.reserve(documents * 4);
}

namespace {

void collect_value_texts(FieldId object, FieldId field, ValueRef value, DocumentKeys& out) {
  thread_local std::string norm;
  for_each_value_text(value, [&](std::string_view text) {
    normalized_value_text_into(text, norm);
    out.add(object, field, norm);
  });
}

// Each token is posted under its own field and again under content, so a content search matches a
// token from any text field.
void collect_tokens(FieldId object, FieldId field, std::string_view text, DocumentKeys& out) {
  FieldId content = IndexNames::get().content;
  for_each_text_token(text, [&](std::string_view token) {
    out.add(object, field, token);
    out.add(object, content, token);
  });
}

}  // namespace

// Collects a document's postings: each property's normalized value texts, and the normalized parts
// of the id under _id. It adds tokens of the string text fields, the dominant colour for
// bookmarks, and the link contribution when with_link is set.
void collect_document_keys(FieldId object, std::string_view id, ValueRef fields, DocumentKeys& out,
                           bool with_link) {
  const IndexNames& names = IndexNames::get();
  for_each_property_entry_id(fields, [&](FieldId key, ValueRef value) {
    collect_value_texts(object, key, value, out);
  });
  thread_local std::string norm;
  for_each_text_part(id, [&](std::string_view part) {
    normalized_value_text_into(part, norm);
    out.add(object, names.id_field, norm);
  });
  if (fields.is_object()) {
    for (FieldId key : names.text_keys) {
      auto v = fields.find(key);
      if (v && v->is_string()) collect_tokens(object, key, v->as_string(), out);
    }
  }
  if (object == names.bookmarks) out.color = dominant_color_of(fields);
  if (with_link) collect_link_contribution(object, fields, out);
}

void collect_materialized_keys(FieldId object, FieldId field, std::string_view field_name,
                               ValueRef value, DocumentKeys& out) {
  static const StringSet text_fields = {"url",    "note",    "text",       "title",
                                        "global", "content", "description"};
  // The fields listed here are tokenized like free text; any other field is posted by whole
  // normalized values.
  if (text_fields.count(field_name)) {
    for_each_value_text(value, [&](std::string_view text) { collect_tokens(object, field, text, out); });
  } else {
    collect_value_texts(object, field, value, out);
  }
}

void QueryIndex::index_document(IndexedDocument doc) {
  const IndexNames& names = IndexNames::get();
  FieldId object = FieldNames::intern(doc.object);
  // Clears any document under this DocId, then any other DocId holding the same (object, id).
  // After this, both the directory and the doc table are free for the new slot.
  remove_document(doc.doc_id);
  uint32_t existing = doc_table_->find(object, doc.id);
  if (existing != UINT32_MAX) remove_document(slots_[existing].doc_id);

  uint32_t si = allocate_slot();
  Slot& s = slots_[si];
  s.object = object;
  s.doc_id = doc.doc_id;
  s.live = true;
  s.id = std::move(doc.id);
  s.fields = std::move(doc.fields);
  // added_seq lets finish_changes and index_materialized_value tell whether an order was built
  // before this document arrived.
  s.added_seq = ++change_seq_;
  directory_->set(s.doc_id, si);
  doc_table_->insert(si);
  ++live_count_;
  object_docs_[object].add(s.doc_id);
  update_facet_cells(si);

  // One key buffer per thread; the reserve sized from it and the shrink afterwards keep s.postings
  // exactly as large as what was posted.
  thread_local DocumentKeys keys;
  keys.clear();
  collect_document_keys(object, s.id, s.fields.ref(), keys);
  s.postings.reserve(keys.items.size());
  post_keys(s, keys);
  s.postings.shrink_to_fit();
  if (keys.color) {
    colors_[si] = *keys.color;
    s.has_color = true;
  }
  // Bookmarks go on link_dirty_, and every document goes on order_pending_, for finish_changes to
  // place.
  if (object == names.bookmarks) link_dirty_.push_back(s.doc_id);
  add_link_contribution(s, keys);
  order_pending_.push_back(s.doc_id);
}

void QueryIndex::add_record(std::string_view object, std::string_view id, DocId doc,
                            ValueRef data) {
  index_document(IndexedDocument{std::string(object), std::string(id),
                                 project_eager_fields(object, data), doc});
  // Fields materialized after bootstrap have no value in the projection, so they are read from the
  // full data. imageColor is stored as the document's colour rather than posted.
  for (const std::string& field : unmaterialized_fields(object)) {
    if (field == "imageColor") {
      set_color(doc, dominant_color_of(data));
      continue;
    }
    if (auto v = field_values_of(data, field)) index_materialized_value(doc, field, v->ref());
  }
}

void QueryIndex::remove_document(std::string_view object, std::string_view id) {
  auto obj = FieldNames::find(object);
  if (!obj) return;
  uint32_t s = doc_table_->find(*obj, id);
  if (s != UINT32_MAX) remove_document(slots_[s].doc_id);
}

void QueryIndex::remove_document(DocId doc) { remove_slot(doc, true); }

// When orders is false, the document stays in the sort orders; remove_document always passes true.
void QueryIndex::remove_slot(DocId doc, bool orders) {
  uint32_t si = directory_->get(doc);
  if (si == SlotDirectory::kNone) return;
  Slot& s = slots_[si];
  for (auto& order : orders_) {
    if (orders && order->object == s.object && in_order(*order, s)) order_remove(*order, doc);
  }
  remove_link_contribution(s, doc);
  // An entry left with no documents is freed at once. No other reverse list can still point at it,
  // since any document posted there would keep it non-empty.
  for (PostingEntry* e : s.postings) {
    e->posting().remove(doc);
    if (e->posting().empty()) postings_.erase(e);
  }
  auto od = object_docs_.find(s.object);
  if (od != object_docs_.end()) {
    od->second.remove(doc);
    if (od->second.isEmpty()) object_docs_.erase(od);
  }
  // The doc table entry is erased before the slot is reset, because the erase rehashes the slot's
  // own object and id to find its cell.
  doc_table_->erase(si);
  directory_->clear(doc);
  for (auto& c : facet_columns_) c->clear(si);
  s = Slot();
  free_slots_.push_back(si);
  --live_count_;
}

void QueryIndex::index_materialized_value(DocId doc, std::string_view field, ValueRef value) {
  uint32_t si = directory_->get(doc);
  if (si == SlotDirectory::kNone) return;
  Slot& s = slots_[si];
  FieldId f = FieldNames::intern(field);
  // Only object data gets the member; the values are posted below either way.
  if (s.fields.ref().is_object()) {
    s.fields.set_member(f, value);
    update_facet_cells(si, f);
    // A document already in the prepared orders may move in those that
    // read this field.
    if (s.placed || std::any_of(orders_.begin(), orders_.end(), [&](const auto& o) {
          return o->object == s.object && s.added_seq <= o->built_seq;
        }))
      mark_orders_depending_on(s.object, field);
  }
  thread_local DocumentKeys keys;
  keys.clear();
  collect_materialized_keys(s.object, f, field, value, keys);
  post_keys(s, keys);
}

void QueryIndex::set_color(DocId doc, std::optional<Lab> color) {
  uint32_t si = directory_->get(doc);
  // An empty colour leaves the current one in place.
  if (si == SlotDirectory::kNone || !color) return;
  colors_[si] = *color;
  slots_[si].has_color = true;
}

void QueryIndex::finish_changes() {
  std::vector<DocId> pending;
  // Pending ids are sorted and made unique, and the placed flag lets each document through once
  // even when queued again.
  pending.swap(order_pending_);
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());

  // The documents each order still lacks: those added after its last full
  // sort and not placed since.
  std::unordered_map<FieldId, std::vector<SortOrder*>> by_object;
  for (auto& order : orders_) by_object[order->object].push_back(order.get());
  std::unordered_map<SortOrder*, std::vector<DocId>> missing;
  for (DocId doc : pending) {
    Slot* s = slot_of(doc);
    if (!s || s->placed) continue;
    s->placed = true;
    auto it = by_object.find(s->object);
    if (it == by_object.end()) continue;
    for (SortOrder* order : it->second) {
      if (!order->stale && s->added_seq > order->built_seq) missing[order].push_back(doc);
    }
  }
  for (auto& [order, docs] : missing) {
    // Many new documents: one full sort is cheaper than many insertions.
    if (docs.size() > order->docs.size() / 8 + 32) {
      order->stale = true;
      continue;
    }
    for (DocId doc : docs) {
      // order_insert can mark the order stale; the remaining inserts are then left to the full
      // sort.
      if (order->stale) break;
      order_insert(*order, doc);
    }
  }
  // Runs before the full sorts, so each full sort sees the counts this call computed.
  compute_link_counts();
  for (auto& order : orders_) {
    if (order->stale) order_full_sort(*order);
  }
}

size_t QueryIndex::heap_bytes() const {
  // An estimate: vectors count by capacity, and each bitmap adds a fixed 64 bytes.
  size_t bytes = slots_.capacity() * sizeof(Slot) + colors_.capacity() * sizeof(Lab) +
                 free_slots_.capacity() * sizeof(uint32_t) + directory_->heap_bytes() +
                 doc_table_->heap_bytes() + postings_.heap_bytes();
  for (const Slot& s : slots_) {
    if (!s.live) continue;
    bytes += s.fields.heap_bytes() + s.postings.capacity() * sizeof(PostingEntry*);
    // Strings of capacity up to 15 are counted as held inside the slot.
    if (s.id.capacity() > 15) bytes += s.id.capacity() + 1;
    if (s.link_target.capacity() > 15) bytes += s.link_target.capacity() + 1;
  }
  for (const auto& [obj, bitmap] : object_docs_) bytes += bitmap.getSizeInBytes(false) + 64;
  for (const auto& o : orders_) bytes += sizeof(SortOrder) + o->docs.capacity() * sizeof(DocId);
  for (const auto& c : facet_columns_) bytes += sizeof(FacetColumn) + c->heap_bytes();
  return bytes;
}

}  // namespace tavrenlok::query_engine
