// Internal layout of the query index, shared by its implementation files
// (query_index.cpp, sort_orders.cpp, link_counts.cpp, index_describe.cpp).
// Not part of the module's interface. Thread-safety: as QueryIndex.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query_engine/query_index.h"
#include "query_engine/record_values.h"

namespace tavrenlok::query_engine {

// Interned names the index uses on every document.
struct IndexNames {
  FieldId bookmarks, backlinks, content, id_field, object_type, bookmark_id, parent, target_id;
  FieldId highlight_count, backlink_count, with_highlights, with_backlinks;
  FieldId text_keys[kRecordTextFields.size()];
  static const IndexNames& get();
};

// The postings, colour and link contribution of one document, computed
// from its fields alone. index_document and the bulk load both post what
// this collects, so the two build the same index.
struct DocumentKeys {
  struct Item {
    PostingTable::Key key;
    uint32_t offset;
    uint32_t len;
  };
  std::vector<Item> items;
  std::string texts;
  std::optional<Lab> color;
  uint8_t link_role = 0;  // 0 none, 1 highlight, 2 backlink
  std::string link_target;

  void clear() {
    items.clear();
    texts.clear();
    color.reset();
    link_role = 0;
    link_target.clear();
  }
  void add(FieldId object, FieldId field, std::string_view text) {
    items.push_back(Item{PostingTable::key_of(object, field, text),
                         static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(text.size())});
    texts.append(text);
  }
  std::string_view text(const Item& i) const { return std::string_view(texts).substr(i.offset, i.len); }
};

// Everything index_document posts for (object, id, fields); the link
// contribution too unless the caller has it already.
void collect_document_keys(FieldId object, std::string_view id, ValueRef fields, DocumentKeys& out,
                           bool with_link = true);
// The value postings of a materialized field value.
void collect_materialized_keys(FieldId object, FieldId field, std::string_view field_name,
                               ValueRef value, DocumentKeys& out);
// The record a highlight or backlinks document counts for.
void collect_link_contribution(FieldId object, ValueRef fields, DocumentKeys& out);
bool is_link_field(FieldId field);

struct QueryIndex::Slot {
  FieldId object = 0;
  DocId doc_id = 0;
  bool live = false;
  bool has_color = false;
  bool placed = false;    // put into its object's orders by finish_changes
  bool link_posted = false;  // posted under one of the four link fields
  uint8_t link_role = 0;  // 0 none, 1 highlight, 2 backlink
  uint64_t added_seq = 0; // change counter when the document was added
  std::string id;
  Value fields;
  std::vector<PostingEntry*> postings;  // the reverse list
  std::string link_target;              // record id counted by link_role
};

// doc id -> slot index, in pages of 1024 so sparse ids cost little.
class QueryIndex::SlotDirectory {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t get(DocId doc) const {
    size_t page = doc >> kBits;
    if (page >= pages_.size() || !pages_[page]) return kNone;
    return pages_[page][doc & kMask];
  }
  void set(DocId doc, uint32_t slot) {
    size_t page = doc >> kBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) {
      pages_[page] = std::make_unique<uint32_t[]>(kSize);
      std::fill(pages_[page].get(), pages_[page].get() + kSize, kNone);
    }
    pages_[page][doc & kMask] = slot;
  }
  void clear(DocId doc) {
    size_t page = doc >> kBits;
    if (page < pages_.size() && pages_[page]) pages_[page][doc & kMask] = kNone;
  }
  size_t heap_bytes() const {
    size_t n = pages_.capacity() * sizeof(void*);
    for (const auto& p : pages_)
      if (p) n += kSize * sizeof(uint32_t);
    return n;
  }

 private:
  static constexpr uint32_t kBits = 10;
  static constexpr uint32_t kSize = 1u << kBits;
  static constexpr uint32_t kMask = kSize - 1;
  std::vector<std::unique_ptr<uint32_t[]>> pages_;
};

// (object, record id) -> slot index, open addressing over slot indices; the
// keys are read from the slots themselves.
class QueryIndex::DocTable {
 public:
  explicit DocTable(const std::vector<Slot>* slots) : slots_(slots) {}
  void rebind(const std::vector<Slot>* slots) { slots_ = slots; }
  uint32_t find(FieldId object, std::string_view id) const;
  void insert(uint32_t slot);
  // Inserts unless a slot with the same (object, id) is there; false then.
  bool insert_unique(uint32_t slot);
  void erase(uint32_t slot);
  void reserve(size_t entries);
  size_t heap_bytes() const { return table_.capacity() * sizeof(uint32_t); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static uint64_t hash(FieldId object, std::string_view id);
  void grow();
  const Slot& slot(uint32_t s) const { return (*slots_)[s]; }
  const std::vector<Slot>* slots_;
  std::vector<uint32_t> table_;
  size_t size_ = 0;
};

// A document is in an order when it was added before the order's last
// full sort or has been placed by finish_changes since.
struct QueryIndex::SortOrder {
  FieldId object = 0;
  std::string field;        // canonical name (the key)
  std::string passed;       // the name given when the order was last built
  bool date_field = false;  // is_date_field(passed)
  bool stale = false;       // needs a full sort
  uint64_t built_seq = 0;   // change counter at the last full sort
  std::vector<DocId> docs;
  // How many documents hold numbers, dates (non-numbers that read as dates
  // in a date field) and other values: with more than one kind present the
  // comparison is not a strict order, and changes fall back to a full sort.
  size_t numbers = 0, dates = 0, others = 0;
};

// The order kept for `field` of `object` in `orders` (one per canonical
// field name), added empty when new; it sorts by the name as passed this
// time. A template over the index's list so that it needs no declaration
// in the public class.
template <typename Orders>
auto& order_for(Orders& orders, std::string_view object, std::string_view field) {
  using Order = typename Orders::value_type::element_type;
  FieldId obj = FieldNames::intern(object);
  std::string_view canonical = canonical_field_name(field);
  Order* order = nullptr;
  for (auto& o : orders) {
    if (o->object == obj && o->field == canonical) order = o.get();
  }
  if (!order) {
    orders.push_back(std::make_unique<Order>());
    order = orders.back().get();
    order->object = obj;
    order->field = std::string(canonical);
  }
  order->passed = std::string(field);
  order->date_field = is_date_field(field);
  return *order;
}

}  // namespace tavrenlok::query_engine
