// Lazy materialization prepared beside the readers: see
// QueryIndex::prepare_materialization.
//
// The preparation does everything that takes time while only reading the
// index: each document's fields are copied with the new members set, the
// postings of the new values are collected, split by the posting table's
// shards, sorted and grouped by key, looked up in the table, and given
// their places in the documents' new reverse lists; the fields' orders are
// sorted over the new fields. Putting it in is then one pass that creates
// the missing entries and adds the documents to the postings (one thread
// per group of shards), and one pass that swaps each document's fields and
// reverse list: no parsing, copying, hashing of texts or sorting happens
// under the exclusive lock, and what was replaced is freed after it.
#include <algorithm>

#include "query_engine/index_internal.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::query_engine {

namespace {

// Documents per task of the preparation's parallel loops.
constexpr size_t kDocsPerTask = 1024;

}  // namespace

struct PreparedMaterialization::State {
  struct Doc {
    uint32_t slot = 0;
    DocId doc = 0;
    uint32_t row = 0;
    bool replaces_fields = false;
    bool posts_link_field = false;
    Value fields;                         // the new fields (replaces_fields)
    uint32_t base = 0;                    // entries of the reverse list kept
    uint32_t added = 0;                   // entries it gains
    std::vector<PostingEntry*> postings;  // the new reverse list
    std::optional<Lab> colour;
  };
  // The postings one task collected: items of `keys`, each for docs[item_doc].
  struct Chunk {
    DocumentKeys keys;
    std::vector<uint32_t> item_doc;
    std::vector<uint8_t> moves;  // by field: some document already sits in an order
  };
  // One posting key and the documents it gains.
  struct Group {
    PostingTable::Key key;
    std::string_view text;
    PostingEntry* existing = nullptr;
    uint32_t first = 0, count = 0;  // into Shard::targets
  };
  struct Target {
    uint32_t doc;  // index into docs
    uint32_t pos;  // place in its new reverse list
  };
  struct Shard {
    std::vector<Group> groups;
    std::vector<Target> targets;
  };

  FieldId object = 0;
  std::vector<std::string> fields;
  std::vector<Doc> docs;
  std::vector<Chunk> chunks;
  std::vector<Shard> shards;
  std::vector<uint8_t> moves;  // by field
  std::vector<std::unique_ptr<QueryIndex::SortOrder>> orders;  // by field
};

PreparedMaterialization::PreparedMaterialization() = default;
PreparedMaterialization::~PreparedMaterialization() = default;
PreparedMaterialization::PreparedMaterialization(PreparedMaterialization&&) noexcept = default;
PreparedMaterialization& PreparedMaterialization::operator=(PreparedMaterialization&&) noexcept =
    default;

size_t PreparedMaterialization::document_count() const { return state_ ? state_->docs.size() : 0; }

PreparedMaterialization QueryIndex::prepare_materialization(std::string_view object,
                                                            const std::vector<std::string>& fields,
                                                            std::span<const MaterializedRow> rows,
                                                            WorkerPool& pool) const {
  using State = PreparedMaterialization::State;
  PreparedMaterialization prepared;
  prepared.state_ = std::make_unique<State>();
  State& st = *prepared.state_;
  st.object = FieldNames::intern(object);
  st.fields = fields;
  std::vector<FieldId> field_ids;
  for (const std::string& f : fields) field_ids.push_back(FieldNames::intern(f));

  // The rows' documents (a row the index lacks is passed over).
  for (uint32_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].doc) continue;
    uint32_t si = directory_->get(*rows[r].doc);
    if (si == SlotDirectory::kNone) continue;
    State::Doc d;
    d.slot = si;
    d.doc = *rows[r].doc;
    d.row = r;
    st.docs.push_back(std::move(d));
  }

  // Whether a document already sits in one of the object's orders (its
  // new values may move it there).
  uint64_t newest_order_build = 0;
  bool has_orders = false;
  for (const auto& o : orders_) {
    if (o->object != st.object) continue;
    has_orders = true;
    newest_order_build = std::max(newest_order_build, o->built_seq);
  }

  // Each document's new fields and the postings of its new values.
  const size_t tasks = (st.docs.size() + kDocsPerTask - 1) / kDocsPerTask;
  st.chunks.resize(tasks);
  pool.parallel_for(tasks, [&](size_t t) {
    State::Chunk& chunk = st.chunks[t];
    chunk.moves.assign(fields.size(), 0);
    std::vector<std::pair<FieldId, ValueRef>> members;
    const size_t end = std::min(st.docs.size(), (t + 1) * kDocsPerTask);
    for (size_t i = t * kDocsPerTask; i < end; ++i) {
      State::Doc& d = st.docs[i];
      const Slot& s = slots_[d.slot];
      const MaterializedRow& row = rows[d.row];
      d.base = static_cast<uint32_t>(s.postings.size());
      d.colour = row.colour;
      members.clear();
      for (size_t f = 0; f < fields.size() && f < row.values.size(); ++f) {
        if (!row.values[f] || fields[f] == "imageColor") continue;
        members.emplace_back(field_ids[f], row.values[f]->ref());
        collect_materialized_keys(s.object, field_ids[f], fields[f], row.values[f]->ref(),
                                  chunk.keys);
        chunk.item_doc.resize(chunk.keys.items.size(), static_cast<uint32_t>(i));
      }
      if (members.empty() || !s.fields.ref().is_object()) continue;
      d.fields = s.fields;
      d.fields.set_members(members);
      d.replaces_fields = true;
      if (s.placed || (has_orders && s.added_seq <= newest_order_build)) {
        for (size_t f = 0; f < fields.size() && f < row.values.size(); ++f)
          if (row.values[f] && fields[f] != "imageColor") chunk.moves[f] = 1;
      }
    }
  });
  st.moves.assign(fields.size(), 0);
  for (const State::Chunk& c : st.chunks)
    for (size_t f = 0; f < fields.size(); ++f) st.moves[f] |= c.moves[f];

  // The items by shard, grouped by key; each group looked up once, and
  // each document it would add that the posting already holds (or that the
  // group repeats) left out, as posting it again would do nothing.
  st.shards.resize(PostingTable::kShards);
  pool.parallel_for(PostingTable::kShards, [&](size_t shard) {
    struct Entry {
      const DocumentKeys::Item* item;
      std::string_view text;
      uint32_t doc;
    };
    std::vector<Entry> entries;
    for (const State::Chunk& c : st.chunks) {
      for (size_t j = 0; j < c.keys.items.size(); ++j) {
        const DocumentKeys::Item& item = c.keys.items[j];
        if (item.key.shard() != shard) continue;
        entries.push_back(Entry{&item, c.keys.text(item), c.item_doc[j]});
      }
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      if (a.item->key.hash != b.item->key.hash) return a.item->key.hash < b.item->key.hash;
      if (a.item->key.field_key != b.item->key.field_key)
        return a.item->key.field_key < b.item->key.field_key;
      if (a.text != b.text) return a.text < b.text;
      return st.docs[a.doc].doc < st.docs[b.doc].doc;
    });
    State::Shard& out = st.shards[shard];
    for (size_t i = 0; i < entries.size();) {
      size_t j = i;
      while (j < entries.size() && entries[j].item->key.hash == entries[i].item->key.hash &&
             entries[j].item->key.field_key == entries[i].item->key.field_key &&
             entries[j].text == entries[i].text)
        ++j;
      State::Group g;
      g.key = entries[i].item->key;
      g.text = entries[i].text;
      g.existing = postings_.find(g.key, g.text);
      g.first = static_cast<uint32_t>(out.targets.size());
      DocId last = 0;
      bool any = false;
      for (size_t k = i; k < j; ++k) {
        DocId doc = st.docs[entries[k].doc].doc;
        if (any && doc == last) continue;
        any = true;
        last = doc;
        if (g.existing && g.existing->posting().contains(doc)) continue;
        out.targets.push_back(State::Target{entries[k].doc, 0});
      }
      g.count = static_cast<uint32_t>(out.targets.size()) - g.first;
      if (g.count) out.groups.push_back(g);
      i = j;
    }
  });
  // Places in the new reverse lists, then the lists themselves: the kept
  // entries followed by room for the new ones.
  for (State::Shard& shard : st.shards) {
    for (const State::Group& g : shard.groups) {
      const bool link = is_link_field(static_cast<FieldId>(g.key.field_key));
      for (uint32_t k = g.first; k < g.first + g.count; ++k) {
        State::Target& t = shard.targets[k];
        State::Doc& d = st.docs[t.doc];
        t.pos = d.base + d.added++;
        if (link) d.posts_link_field = true;
      }
    }
  }
  pool.parallel_for(tasks, [&](size_t t) {
    const size_t end = std::min(st.docs.size(), (t + 1) * kDocsPerTask);
    for (size_t i = t * kDocsPerTask; i < end; ++i) {
      State::Doc& d = st.docs[i];
      if (d.added == 0) continue;
      const Slot& s = slots_[d.slot];
      d.postings.reserve(d.base + d.added);
      d.postings.assign(s.postings.begin(), s.postings.end());
      d.postings.resize(d.base + d.added, nullptr);
    }
  });

  // The fields' orders over the new fields.
  std::vector<uint32_t> prepared_of_slot(slots_.size(), UINT32_MAX);
  for (uint32_t i = 0; i < st.docs.size(); ++i)
    if (st.docs[i].replaces_fields) prepared_of_slot[st.docs[i].slot] = i;
  std::vector<DocId> object_docs;
  if (auto it = object_docs_.find(st.object); it != object_docs_.end()) {
    object_docs.resize(it->second.cardinality());
    it->second.toUint32Array(object_docs.data());
  }
  st.orders.resize(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    auto order = std::make_unique<SortOrder>();
    order->object = st.object;
    order->field = std::string(canonical_field_name(fields[f]));
    order->passed = fields[f];
    order->date_field = is_date_field(fields[f]);
    order->docs = object_docs;
    sort_documents(*order, [&](DocId doc) -> std::optional<DocumentFields> {
      uint32_t si = directory_->get(doc);
      if (si == SlotDirectory::kNone) return std::nullopt;
      const Slot& s = slots_[si];
      uint32_t p = prepared_of_slot[si];
      return DocumentFields{p == UINT32_MAX ? s.fields.ref() : st.docs[p].fields.ref(), s.id};
    }, &pool);
    st.orders[f] = std::move(order);
  }
  return prepared;
}

void QueryIndex::apply_materialization(PreparedMaterialization& prepared, WorkerPool& pool) {
  using State = PreparedMaterialization::State;
  State& st = *prepared.state_;

  // The postings: each shard's entries only, so the shards go in parallel.
  pool.parallel_for(st.shards.size(), [&](size_t shard) {
    State::Shard& sh = st.shards[shard];
    for (const State::Group& g : sh.groups) {
      PostingEntry* e = g.existing ? g.existing : postings_.find_or_create(g.key, g.text);
      for (uint32_t k = g.first; k < g.first + g.count; ++k) {
        const State::Target& t = sh.targets[k];
        State::Doc& d = st.docs[t.doc];
        e->posting().add(d.doc);
        d.postings[t.pos] = e;
      }
    }
  });

  // Each document's fields, reverse list and colour; what they replace
  // stays in `prepared`.
  for (State::Doc& d : st.docs) {
    Slot& s = slots_[d.slot];
    if (d.replaces_fields) std::swap(s.fields, d.fields);
    if (d.added) std::swap(s.postings, d.postings);
    if (d.posts_link_field) s.link_posted = true;
    if (d.colour) {
      colors_[d.slot] = *d.colour;
      s.has_color = true;
    }
  }
  // Facet columns that read one of the fields (made before, or meanwhile
  // under the read lock).
  std::vector<FieldId> field_ids;
  for (const std::string& f : st.fields) field_ids.push_back(FieldNames::intern(f));
  for (auto& c : facet_columns_) {
    bool depends = false;
    for (FieldId f : field_ids) depends = c->depends_on(f) || depends;
    if (!depends) continue;
    for (const State::Doc& d : st.docs)
      if (d.replaces_fields) c->update(d.slot, slots_[d.slot].fields.ref());
  }
  for (size_t f = 0; f < st.fields.size(); ++f)
    if (st.moves[f]) mark_orders_depending_on(st.object, st.fields[f]);

  for (size_t f = 0; f < st.fields.size(); ++f) {
    mark_materialized(FieldNames::name(st.object), st.fields[f]);
    SortOrder& order = order_for(orders_, FieldNames::name(st.object), st.fields[f]);
    std::swap(order.docs, st.orders[f]->docs);
    order.numbers = st.orders[f]->numbers;
    order.dates = st.orders[f]->dates;
    order.others = st.orders[f]->others;
    order.stale = false;
    order.built_seq = change_seq_;
  }
  finish_changes();
}

}  // namespace tavrenlok::query_engine
