// Bulk loading of the query index: see QueryIndex::bulk_load.
//
// The result is the index that index_document of every document followed
// by compute_link_counts gives; the work is only ordered differently:
//   1. each document's link contribution (parallel), then the counts;
//   2. slots, doc ids, object bitmaps (in order, on the caller's thread);
//   3. the four link fields written into every bookmark's projection and
//      then each document's postings collected (parallel, the same
//      collector as index_document, so the link fields' postings come with
//      the others), inserted shard by shard, one thread per shard group,
//      then gathered into the documents' reverse lists.
#include <algorithm>
#include <unordered_map>

#include "query_engine/index_internal.h"
#include "query_engine/worker_pool.h"

namespace tavrenlok::query_engine {

namespace {
constexpr size_t kChunk = 16384;
}

void QueryIndex::bulk_load(std::vector<IndexedDocument> documents, WorkerPool& pool) {
  const IndexNames& names = IndexNames::get();
  const size_t n = documents.size();
  std::vector<FieldId> objects(n);
  // Facet columns are built again on first use.
  facet_columns_.clear();
  for (size_t i = 0; i < n; ++i) objects[i] = FieldNames::intern(documents[i].object);

  // A load into a non-empty index takes the ordinary path (replacements
  // need the removal logic); so does one that repeats a doc id or record,
  // which step 2 finds and undoes.
  auto ordinary = [&] {
    for (IndexedDocument& d : documents) index_document(std::move(d));
    compute_link_counts();
  };
  if (live_count_ != 0) {
    ordinary();
    return;
  }

  // 1. Link contributions and counts.
  struct Link {
    uint8_t role = 0;
    std::string target;
  };
  std::vector<Link> links(n);
  pool.parallel_for(n, [&](size_t i) {
    thread_local DocumentKeys scratch;
    scratch.clear();
    collect_link_contribution(objects[i], documents[i].fields.ref(), scratch);
    links[i].role = scratch.link_role;
    if (scratch.link_role != 0) links[i].target = std::move(scratch.link_target);
  });
  for (const Link& l : links) {
    if (l.role == 0) continue;
    auto& live = l.role == 1 ? live_highlights_ : live_backlinks_;
    ++live[l.target];
  }
  highlight_counts_ = live_highlights_;
  backlink_counts_ = live_backlinks_;

  // The link fields of a bookmark, written just before its postings are
  // collected (in place when the fields hold them already: see
  // add_link_placeholders).
  auto set_link_fields = [&](Slot& s) {
    if (s.object != names.bookmarks || !s.fields.ref().is_object()) return;
    auto count = [&](const StringMap<uint32_t>& m) -> uint32_t {
      auto it = m.find(s.id);
      return it == m.end() ? 0 : it->second;
    };
    uint32_t h = count(highlight_counts_), b = count(backlink_counts_);
    Scalar hs = Scalar::integer(h), bs = Scalar::integer(b);
    Scalar wh = Scalar::boolean(h != 0), wb = Scalar::boolean(b != 0);
    const std::pair<FieldId, ValueRef> members[4] = {{names.highlight_count, hs.ref()},
                                                     {names.backlink_count, bs.ref()},
                                                     {names.with_highlights, wh.ref()},
                                                     {names.with_backlinks, wb.ref()}};
    s.fields.set_members(members);
  };

  // 2. Slots, in document order. The slots keep room for a quarter more:
  // the first documents added after a load then never move every slot.
  reserve(n);
  slots_.reserve(n + n / 4 + 1024);
  std::vector<uint32_t> slot_index(n);
  // Each object's doc ids, added to its bitmap at once after the loop.
  std::unordered_map<FieldId, std::vector<DocId>> new_object_docs;
  FieldId last_object = 0;
  std::vector<DocId>* object_ids = nullptr;
  for (size_t i = 0; i < n; ++i) {
    uint32_t si = allocate_slot();
    Slot& s = slots_[si];
    s.object = objects[i];
    s.id = std::move(documents[i].id);
    if (directory_->get(documents[i].doc_id) != SlotDirectory::kNone || !doc_table_->insert_unique(si)) {
      // Undo: the documents go back and take the ordinary path.
      documents[i].id = std::move(s.id);
      for (size_t j = 0; j < i; ++j) {
        Slot& done = slots_[slot_index[j]];
        documents[j].id = std::move(done.id);
        documents[j].fields = std::move(done.fields);
      }
      slots_.clear();
      colors_.clear();
      free_slots_.clear();
      directory_ = std::make_unique<SlotDirectory>();
      doc_table_ = std::make_unique<DocTable>(&slots_);
      object_docs_.clear();
      order_pending_.clear();
      live_highlights_.clear();
      live_backlinks_.clear();
      highlight_counts_.clear();
      backlink_counts_.clear();
      ordinary();
      return;
    }
    s.doc_id = documents[i].doc_id;
    s.live = true;
    s.fields = std::move(documents[i].fields);
    s.added_seq = ++change_seq_;
    s.link_role = links[i].role;
    s.link_target = std::move(links[i].target);
    directory_->set(s.doc_id, si);
    if (!object_ids || s.object != last_object) {
      last_object = s.object;
      object_ids = &new_object_docs[s.object];
    }
    object_ids->push_back(s.doc_id);
    // Orders that already exist take the new documents at finish_changes.
    if (!orders_.empty()) order_pending_.push_back(s.doc_id);
    slot_index[i] = si;
  }
  for (auto& [object, ids] : new_object_docs) {
    std::sort(ids.begin(), ids.end());
    object_docs_[object].addMany(ids.size(), ids.data());
  }
  new_object_docs.clear();
  live_count_ += n;
  links.clear();
  links.shrink_to_fit();
  documents.clear();
  documents.shrink_to_fit();

  // 3. Link fields and postings, a chunk of documents at a time.
  const size_t groups = pool.size();
  std::vector<DocumentKeys> keys(std::min(n, kChunk));
  struct Ref {
    uint32_t doc;  // index within the chunk
    PostingEntry* entry;
  };
  std::vector<std::vector<Ref>> refs(groups);
  std::vector<std::vector<uint32_t>> offsets(groups);
  for (size_t begin = 0; begin < n; begin += kChunk) {
    size_t end = std::min(n, begin + kChunk);
    pool.parallel_for(end - begin, [&](size_t k) {
      Slot& s = slots_[slot_index[begin + k]];
      set_link_fields(s);
      DocumentKeys& dk = keys[k];
      dk.clear();
      collect_document_keys(s.object, s.id, s.fields.ref(), dk, false);
      // Items grouped by the thread that will insert them.
      std::stable_sort(dk.items.begin(), dk.items.end(), [&](const auto& a, const auto& b) {
        return a.key.shard() % groups < b.key.shard() % groups;
      });
    });
    pool.parallel_for(groups, [&](size_t g) {
      std::vector<Ref>& out = refs[g];
      out.clear();
      for (size_t k = 0; k < end - begin; ++k) {
        DocId doc = slots_[slot_index[begin + k]].doc_id;
        const auto& items = keys[k].items;
        auto it = std::lower_bound(items.begin(), items.end(), g, [&](const auto& item, size_t v) {
          return item.key.shard() % groups < v;
        });
        for (; it != items.end() && it->key.shard() % groups == g; ++it) {
          PostingEntry* e = postings_.find_or_create(it->key, keys[k].text(*it));
          if (e->posting().add(doc)) out.push_back(Ref{static_cast<uint32_t>(k), e});
        }
      }
    });
    // Each group's references are in document order: the documents gather
    // theirs in parallel, from offsets counted per group.
    const size_t m = end - begin;
    for (size_t g = 0; g < groups; ++g) {
      std::vector<uint32_t>& off = offsets[g];
      off.assign(m + 1, 0);
      for (const Ref& r : refs[g]) ++off[r.doc + 1];
      for (size_t k = 0; k < m; ++k) off[k + 1] += off[k];
    }
    pool.parallel_for(m, [&](size_t k) {
      size_t total = 0;
      for (size_t g = 0; g < groups; ++g) total += offsets[g][k + 1] - offsets[g][k];
      Slot& s = slots_[slot_index[begin + k]];
      s.postings.reserve(total);
      for (size_t g = 0; g < groups; ++g)
        for (uint32_t i = offsets[g][k]; i < offsets[g][k + 1]; ++i) s.postings.push_back(refs[g][i].entry);
      for (const DocumentKeys::Item& item : keys[k].items) {
        if (is_link_field(static_cast<FieldId>(item.key.field_key))) {
          s.link_posted = true;
          break;
        }
      }
    });
    for (size_t k = 0; k < end - begin; ++k) {
      if (!keys[k].color) continue;
      uint32_t si = slot_index[begin + k];
      colors_[si] = *keys[k].color;
      slots_[si].has_color = true;
    }
  }
}

}  // namespace tavrenlok::query_engine
