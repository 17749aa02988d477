// Highlight and backlink counts of the query index: see query_index.h.
//
// Every highlight (a bookmarks document whose objectType is "highlight")
// counts for the record its bookmarkId (else its parent) names, every
// backlinks document for its targetId. The live counts follow each added
// and removed document; compute_link_counts publishes them: it rewrites the
// four link fields, and their postings, only of the bookmarks whose counts
// changed or that were (re)indexed since the last run. The result is the
// same as recounting every highlight and backlink and rewriting every
// bookmark, in time proportional to the change.
#include <algorithm>

#include "query_engine/index_internal.h"

namespace tavrenlok::query_engine {

namespace {

// Called with +1 or -1. A count that drops to zero is erased, so the map holds only ids with a
// positive count. A decrement for an id the map lacks does nothing.
void bump(StringMap<uint32_t>& counts, const std::string& id, int delta) {
  auto it = counts.find(id);
  if (delta > 0) {
    if (it == counts.end()) {
      counts.emplace(id, 1);
    } else {
      ++it->second;
    }
  } else if (it != counts.end()) {
    if (--it->second == 0) counts.erase(it);
  }
}

// An absent id reads as 0. This matches bump, which erases entries at zero, so "no entry" and
// "count 0" mean the same.
uint32_t count_of(const StringMap<uint32_t>& counts, std::string_view id) {
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

// Role 1 marks a highlight and role 2 a backlink. Input that doesn't qualify returns early and
// leaves `out` untouched: fields that aren't an object, a bookmark whose objectType isn't the
// string "highlight", a target id_text_of can't read, or any other object.
void collect_link_contribution(FieldId object, ValueRef fields, DocumentKeys& out) {
  const IndexNames& names = IndexNames::get();
  if (!fields.is_object()) return;
  if (object == names.bookmarks) {
    auto type = fields.find(names.object_type);
    if (!type || !type->is_string() || type->as_string() != "highlight") return;
    std::optional<std::string> target;
    if (auto b = fields.find(names.bookmark_id)) target = id_text_of(*b);
    // The parent is tried only when bookmarkId is missing or id_text_of yields nothing for it.
    if (!target) {
      if (auto p = fields.find(names.parent)) target = id_text_of(*p);
    }
    if (!target) return;
    out.link_role = 1;
    out.link_target = std::move(*target);
  } else if (object == names.backlinks) {
    auto t = fields.find(names.target_id);
    if (!t) return;
    auto target = id_text_of(*t);
    if (!target) return;
    out.link_role = 2;
    out.link_target = std::move(*target);
  }
}

// The role and target are stored on the slot so remove_link_contribution can undo this exact
// contribution later without reading the document's fields again. The target joins
// changed_link_ids_ so the next compute_link_counts republishes its counts.
void QueryIndex::add_link_contribution(Slot& s, const DocumentKeys& keys) {
  if (keys.link_role == 0) return;
  s.link_role = keys.link_role;
  s.link_target = keys.link_target;
  bump(s.link_role == 1 ? live_highlights_ : live_backlinks_, s.link_target, +1);
  changed_link_ids_.insert(s.link_target);
}

void QueryIndex::remove_link_contribution(Slot& s, DocId) {
  if (s.link_role == 0) return;
  bump(s.link_role == 1 ? live_highlights_ : live_backlinks_, s.link_target, -1);
  changed_link_ids_.insert(s.link_target);
  // Clearing the role makes a second removal a no-op, so one contribution is never subtracted
  // twice.
  s.link_role = 0;
  s.link_target.clear();
}

// Compacts the reverse list in place and keeps the remaining entries in order. For each entry of a
// listed field it takes `doc` out of the posting, and it erases the table entry once that posting
// is empty.
void QueryIndex::remove_postings_of_fields(Slot& s, DocId doc, std::span<const FieldId> fields) {
  auto keep = s.postings.begin();
  for (auto it = s.postings.begin(); it != s.postings.end(); ++it) {
    PostingEntry* e = *it;
    if (std::find(fields.begin(), fields.end(), e->field()) == fields.end()) {
      *keep++ = e;
      continue;
    }
    e->posting().remove(doc);
    if (e->posting().empty()) postings_.erase(e);
  }
  s.postings.erase(keep, s.postings.end());
}

void QueryIndex::add_link_placeholders(FieldId object, Value& fields) {
  const IndexNames& n = IndexNames::get();
  if (object != n.bookmarks || !fields.ref().is_object()) return;
  // The same forms bulk_load writes, so that its write is one in place.
  Scalar zero = Scalar::integer(0), no = Scalar::boolean(false);
  const std::pair<FieldId, ValueRef> members[4] = {{n.highlight_count, zero.ref()},
                                                   {n.backlink_count, zero.ref()},
                                                   {n.with_highlights, no.ref()},
                                                   {n.with_backlinks, no.ref()}};
  fields.set_members(members);
}

void QueryIndex::apply_link_fields(Slot& s, DocId doc, uint32_t highlights, uint32_t backlinks) {
  const IndexNames& n = IndexNames::get();
  const FieldId link_fields[4] = {n.highlight_count, n.backlink_count, n.with_highlights,
                                  n.with_backlinks};
  // link_posted tells whether link postings already exist. Removing them first stops the document
  // from matching both its old and its new counts.
  if (s.link_posted) remove_postings_of_fields(s, doc, link_fields);
  Scalar h = Scalar::integer(highlights), b = Scalar::integer(backlinks);
  Scalar wh = Scalar::boolean(highlights != 0), wb = Scalar::boolean(backlinks != 0);
  const std::pair<FieldId, ValueRef> members[4] = {{n.highlight_count, h.ref()},
                                                   {n.backlink_count, b.ref()},
                                                   {n.with_highlights, wh.ref()},
                                                   {n.with_backlinks, wb.ref()}};
  s.fields.set_members(members);
  // The slot index comes from pointer arithmetic, so `s` must be an element of slots_.
  const uint32_t slot = static_cast<uint32_t>(&s - slots_.data());
  for (FieldId f : link_fields) update_facet_cells(slot, f);
  // Values are posted as decimal text and "true"/"false". For example, 3 highlights and 0
  // backlinks post "3", "0", "true" and "false".
  post(s, s.object, n.highlight_count, std::to_string(highlights));
  post(s, s.object, n.backlink_count, std::to_string(backlinks));
  post(s, s.object, n.with_highlights, highlights != 0 ? "true" : "false");
  post(s, s.object, n.with_backlinks, backlinks != 0 ? "true" : "false");
  s.link_posted = true;
}

void QueryIndex::compute_link_counts() {
  if (changed_link_ids_.empty() && link_dirty_.empty()) return;
  const IndexNames& n = IndexNames::get();
  std::vector<DocId> update;
  // link_dirty_ holds documents (re)indexed since the last run. They are rewritten even when no
  // count of theirs changed.
  update.swap(link_dirty_);
  for (const std::string& id : changed_link_ids_) {
    uint32_t h = count_of(live_highlights_, id);
    uint32_t b = count_of(live_backlinks_, id);
    // The published maps keep only nonzero counts. For example, a highlight added and then removed
    // before this run leaves its id changed with a live count of 0, so the published entry is
    // erased and the bookmark is rewritten with 0 and false.
    if (h) {
      highlight_counts_[id] = h;
    } else {
      highlight_counts_.erase(id);
    }
    if (b) {
      backlink_counts_[id] = b;
    } else {
      backlink_counts_.erase(id);
    }
    uint32_t si = doc_table_->find(n.bookmarks, id);
    // An id with no bookmark still keeps its published counts, which a bookmark indexed under that
    // id later reads through link_dirty_.
    if (si != UINT32_MAX) update.push_back(slots_[si].doc_id);
  }
  changed_link_ids_.clear();
  std::sort(update.begin(), update.end());
  // A document that is both dirty and the target of a changed id is written only once.
  update.erase(std::unique(update.begin(), update.end()), update.end());
  bool changed_any = false;
  for (DocId doc : update) {
    Slot* s = slot_of(doc);
    // Skips documents that are gone, that are not bookmarks, or whose fields are not an object.
    if (!s || s->object != n.bookmarks || !s->fields.ref().is_object()) continue;
    apply_link_fields(*s, doc, count_of(highlight_counts_, s->id), count_of(backlink_counts_, s->id));
    changed_any = true;
  }
  if (!changed_any) return;
  // Only bookmark orders keyed by one of the four link fields go stale. Orders already stale are
  // skipped, and nothing is marked when no document was rewritten.
  for (auto& order : orders_) {
    if (order->object != n.bookmarks || order->stale) continue;
    PropertyKey key(order->passed);
    if (key.name() == "highlightCount" || key.name() == "backlinkCount" ||
        key.name() == "withHighlights" || key.name() == "withBacklinks")
      order->stale = true;
  }
}

}  // namespace tavrenlok::query_engine
