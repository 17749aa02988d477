// The query index: the in-memory index of the live library records from
// which lists, filters, facets and sorts are answered without reading the
// database. Built whole at open and after a snapshot (cloud_data's
// bootstrap), then kept current document by document after each change.
//
// What it holds (the nine members of the design, in this layout):
//   documents            doc id -> IndexedDocument {object, id, fields}
//                        (fields: the eager projection plus fields added
//                        by materialization and link counts; the whole data
//                        for objects without a projection)
//   doc_ids              (object, record id) -> doc id
//   object_docs          object -> Roaring bitmap of its doc ids
//   value_docs           (object, field, normalized value text) -> Posting
//                        (exact values, word tokens, link-count values)
//   colors               doc id -> CIELAB colour
//   materialized_fields  (object, field) pairs present for every document
//                        ("*": every field of the object)
//   sort_orders          (object, canonical field) -> doc ids in field order
//   highlighted_ids      record ids some highlight points at
//   backlinked_ids       record ids some backlinks record targets
//
// Reading: look documents up with document(doc_id) / doc_id_of(object, id);
// take an object's documents with object_docs(object) (copy the bitmap
// before changing it); look up value postings with
// value_docs(object, field, normalize_value_text(text)) and combine them
// with Posting::or_into / and_into / to_roaring; take a prepared order with
// sort_order(object, canonical_field_name(field)); compare two documents in
// a field's order with compare_field_values.
//
// Changing (the upkeep after a committed change, lazy materialization):
//   1. remove_document(object, id) for every touched record (a no-op when
//      absent); it leaves every member, its sort orders included, in time
//      proportional to its own values (each document keeps the list of
//      postings it is in);
//   2. add the records that still exist with add_record(object, id, doc_id,
//      full data) (projection, index_document, the object's further
//      materialized fields through index_materialized_value) or, field by
//      field, with index_document / index_materialized_value / set_color;
//   3. finish_changes(): places the new documents in the prepared orders
//      (binary insertion; a full stable sort where the field's values mix
//      kinds) and updates the link counts of the bookmarks they affect.
//   Lazy materialization of a field F of an object: index_materialized_value
//   for every document, then mark_materialized(object, F) and
//   materialize_field(object, F), then finish_changes().
// After finish_changes() the index equals one built from scratch over the
// same records plus the same materializations.
//
// Thread-safety: none of its own. CanonicalDatabase keeps it behind a
// read-write lock: const members may run concurrently, any change needs the
// exclusive lock.
#pragma once

#include <roaring/roaring.hh>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "query_engine/facet_column.h"
#include "query_engine/field_names.h"
#include "query_engine/function_ref.h"
#include "query_engine/posting.h"
#include "query_engine/posting_table.h"
#include "query_engine/record_values.h"
#include "query_engine/string_hash.h"
#include "query_engine/value.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

struct IndexedDocument {
  std::string object;
  std::string id;
  Value fields;
  DocId doc_id = 0;
};

struct DocumentKeys;
class WorkerPool;
class PreparedMaterialization;

// One record's values for a lazy materialization (see
// QueryIndex::prepare_materialization).
struct MaterializedRow {
  std::optional<DocId> doc;                  // none: the index does not hold it
  std::vector<std::optional<Value>> values;  // one per field; none: no value
  std::optional<Lab> colour;                 // "imageColor": the dominant colour
};

class QueryIndex {
 public:
  QueryIndex();
  ~QueryIndex();
  QueryIndex(const QueryIndex&) = delete;
  QueryIndex& operator=(const QueryIndex&) = delete;
  // Moving leaves an empty index behind.
  QueryIndex(QueryIndex&& o);
  QueryIndex& operator=(QueryIndex&& o);
  void swap(QueryIndex& o);

  // ------------------------------------------------------------ reading

  // A read-only view of one document; valid until the next change.
  struct DocumentView {
    std::string_view object;
    std::string_view id;
    ValueRef fields;
    DocId doc_id;
  };
  std::optional<DocumentView> document(DocId doc) const;
  std::optional<DocId> doc_id_of(std::string_view object, std::string_view id) const;
  size_t document_count() const { return live_count_; }

  // The bitmap of an object's documents, nullptr when it has none.
  const Roaring* object_docs(std::string_view object) const;
  Roaring object_docs_copy(std::string_view object) const;
  std::vector<std::string> objects() const;  // objects with documents, ascending

  // The posting of a normalized value text (see normalize_value_text),
  // nullptr when no document holds it.
  const Posting* value_docs(std::string_view object, std::string_view field,
                            std::string_view normalized_text) const;

  std::optional<Lab> color(DocId doc) const;

  // Whether (object, field) or (object, "*") is materialized.
  bool is_materialized(std::string_view object, std::string_view field) const;
  // The object's materialized fields other than "*" and those every
  // bootstrap marks (the fields a re-indexed document must load again).
  std::vector<std::string> unmaterialized_fields(std::string_view object) const;
  const std::vector<std::pair<std::string, std::string>>& materialized_fields() const {
    return materialized_;
  }

  // The prepared order of (object, canonical field), nullptr when none.
  const std::vector<DocId>* sort_order(std::string_view object,
                                       std::string_view canonical_field) const;
  // True when A goes before B in the order of `field` (values first, then
  // numbers, dates or lower-cased texts, ties by record id).
  bool compare_field_values(std::string_view field, DocId a, DocId b) const;

  // The facet column of (kind, name), built over all documents on first
  // use and kept current by every change afterwards;
  // nullptr once kMaxFacetColumns columns exist (the caller then reads the
  // documents instead). Safe to call under the read lock: building takes a
  // mutex of the index's own, and a column, once made, only changes under
  // the exclusive lock.
  static constexpr size_t kMaxFacetColumns = 96;
  const FacetColumn* facet_column(FacetColumn::Kind kind, std::string_view name) const;
  // The row of a document in the facet columns; FacetColumn::kNoRow when
  // the index does not hold it.
  uint32_t facet_row(DocId doc) const;

  bool is_highlighted(std::string_view record_id) const;
  bool is_backlinked(std::string_view record_id) const;
  std::vector<std::string> highlighted_ids() const;  // ascending
  std::vector<std::string> backlinked_ids() const;   // ascending

  // ----------------------------------------------------------- changing

  // Adds one document to every member: object bitmap, value postings of
  // its property entries, "_id" and word tokens of its text members, its
  // colour (bookmarks), doc_ids and documents. `fields` must already hold
  // the projection. A document with the same doc id or (object, id) is
  // removed first.
  void index_document(IndexedDocument doc);
  // Projection + index_document + the object's further materialized
  // fields read from `data` (the record's full data).
  void add_record(std::string_view object, std::string_view id, DocId doc, ValueRef data);
  // remove_document(object, id) then add_record(object, id, doc, data), the
  // same index afterwards; a record that keeps its doc id stays where it is
  // in the prepared orders whose sort key it keeps (the usual edit touches
  // one or two fields), instead of leaving them and being placed again.
  void replace_record(std::string_view object, std::string_view id, DocId doc, ValueRef data);
  void remove_document(std::string_view object, std::string_view id);
  void remove_document(DocId doc);
  // Room for about `documents` documents (a bulk load's size hint).
  void reserve(size_t documents);

  // Bulk loading (the bootstrap): the same index as index_document of every
  // document followed by compute_link_counts, with the work spread over the
  // pool's threads. On an index that already holds documents it does
  // exactly that, one document at a time.
  void bulk_load(std::vector<IndexedDocument> documents, WorkerPool& pool);
  // Gives a bookmark's fields (when an object) its four link members, with
  // no highlights and no backlinks, so that the bulk load writes the counts
  // in place rather than rebuilding every bookmark's fields: whoever makes
  // the documents pays that rebuild on its own threads. Leaves other
  // documents alone; the index is the same either way.
  static void add_link_placeholders(FieldId object, Value& fields);
  // materialize_field for several (object, field) pairs, sorted in parallel.
  void materialize_fields(std::span<const std::pair<std::string_view, std::string_view>> fields,
                          WorkerPool& pool);

  // The one routine that indexes a materialized field value (lazy
  // materialization and re-indexing alike): stores it in the document's
  // fields (when they are an object) and posts its texts: word tokens under
  // (object, field) and (object, "content") for the text fields "url",
  // "note", "text", "title", "global", "content" and "description",
  // normalized value texts under (object, field) otherwise.
  void index_materialized_value(DocId doc, std::string_view field, ValueRef value);
  // "imageColor": the dominant colour of the record's data, or none.
  void set_color(DocId doc, std::optional<Lab> color);

  void mark_materialized(std::string_view object, std::string_view field);
  // Builds (or replaces) the order of (object, canonical_field_name(field)):
  // the object's documents stably sorted by compare_field_values(field).
  void materialize_field(std::string_view object, std::string_view field);
  // Lazy materialization in two steps, so that readers are held up only
  // while finished work is swapped in. prepare_materialization reads the
  // index and nothing else (run it under the read lock; it may take long):
  // the documents' fields with the new values set, their postings grouped
  // by key and looked up, the fields' orders sorted, all on the pool.
  // apply_materialization then puts that in under the exclusive lock: the
  // same index as index_materialized_value (set_color for "imageColor") of
  // every row followed by mark_materialized, materialize_field of each field
  // and finish_changes. The index must not have changed in between (the
  // lock's write stamp tells); facet columns made meanwhile are no
  // change. Rows without a doc id the index holds are passed over; a
  // document has at most one row.
  PreparedMaterialization prepare_materialization(std::string_view object,
                                                  const std::vector<std::string>& fields,
                                                  std::span<const MaterializedRow> rows,
                                                  WorkerPool& pool) const;
  // Leaves `prepared` holding what was replaced, to be freed after the
  // lock is given back.
  void apply_materialization(PreparedMaterialization& prepared, WorkerPool& pool);

  // Recomputes the highlight and backlink fields of the bookmarks whose
  // counts changed (all of them the first time) and the two id sets.
  void compute_link_counts();
  // Places documents added since the last call in the prepared orders and
  // runs compute_link_counts.
  void finish_changes();

  // --------------------------------------------------------- inspecting

  // Every member as one JSON value (doc ids, postings and orders as sorted
  // arrays): two indexes are equal exactly when their descriptions are.
  Json describe() const;
  // Heap bytes held by the index (an estimate from its containers).
  size_t heap_bytes() const;
  size_t posting_count() const { return postings_.size(); }

 private:
  friend class PreparedMaterialization;
  struct Slot;
  struct SortOrder;
  class DocTable;
  class SlotDirectory;

  Slot* slot_of(DocId doc);
  const Slot* slot_of(DocId doc) const;
  uint32_t allocate_slot();
  // remove_document(doc); with `orders` false the document stays in the
  // sort orders (replace_record settles them).
  void remove_slot(DocId doc, bool orders);
  void post(Slot& s, FieldId object, FieldId field, std::string_view text);
  void post_keys(Slot& s, const DocumentKeys& keys);
  void remove_postings_of_fields(Slot& s, DocId doc, std::span<const FieldId> fields);
  void add_link_contribution(Slot& s, const DocumentKeys& keys);
  void remove_link_contribution(Slot& s, DocId doc);
  void apply_link_fields(Slot& s, DocId doc, uint32_t highlights, uint32_t backlinks);
  // Facet cells of a slot: all of them, or those reading `field`.
  void update_facet_cells(uint32_t slot);
  void update_facet_cells(uint32_t slot, FieldId field);

  // Sort orders (sort_orders.cpp).
  bool in_order(const SortOrder& order, const Slot& s) const;
  void order_insert(SortOrder& order, DocId doc);
  void order_remove(SortOrder& order, DocId doc);
  void order_full_sort(SortOrder& order);
  // Sorts order.docs stably by the fields `fields_of` gives each document
  // (none: a document without fields) and counts their kinds; on the pool
  // when one is given (then `fields_of` is called from its threads).
  struct DocumentFields {
    ValueRef fields;
    std::string_view id;
  };
  static void sort_documents(SortOrder& order,
                             FunctionRef<std::optional<DocumentFields>(DocId)> fields_of,
                             WorkerPool* pool = nullptr);
  // Takes the order's canonical name when it was last built by another
  // (changes re-sort it by its own name): the order turns stale then.
  void order_take_own_name(SortOrder& order);
  void mark_orders_depending_on(FieldId object, std::string_view field);

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_slots_;
  std::unique_ptr<SlotDirectory> directory_;
  std::unique_ptr<DocTable> doc_table_;
  size_t live_count_ = 0;

  std::unordered_map<FieldId, Roaring> object_docs_;
  PostingTable postings_;
  // By slot, for the slots with has_color (few documents carry a colour);
  // an entry of a slot without it is a leftover that means nothing.
  std::unordered_map<uint32_t, Lab> colors_;

  std::vector<std::pair<std::string, std::string>> materialized_;
  StringSet materialized_set_;  // object + '\0' + field

  std::vector<std::unique_ptr<SortOrder>> orders_;

  // Link counts: live counts follow every add and remove; the published
  // ones (and the documents' link fields) change in compute_link_counts.
  StringMap<uint32_t> live_highlights_, live_backlinks_;
  StringMap<uint32_t> highlight_counts_, backlink_counts_;
  StringSet changed_link_ids_;
  std::vector<DocId> link_dirty_;
  std::vector<DocId> order_pending_;
  uint64_t change_seq_ = 0;

  mutable std::mutex facet_mutex_;  // guards adding columns under the read lock
  mutable std::vector<std::unique_ptr<FacetColumn>> facet_columns_;
};

// What QueryIndex::prepare_materialization made, for apply_materialization.
class PreparedMaterialization {
 public:
  PreparedMaterialization();
  ~PreparedMaterialization();
  PreparedMaterialization(PreparedMaterialization&&) noexcept;
  PreparedMaterialization& operator=(PreparedMaterialization&&) noexcept;

  // Documents whose values it holds.
  size_t document_count() const;

 private:
  friend class QueryIndex;
  struct State;
  std::unique_ptr<State> state_;
};

// Normalized value text: trimmed of white space, then of double quotes at
// both ends, then lower-cased (the key form of value_docs).
inline std::string normalize_value_text(std::string_view text) {
  return normalized_value_text(text);
}

}  // namespace tavrenlok::query_engine
