// QueryIndex::describe: every member of the index as one canonical JSON
// value, for tests that compare indexes built in different ways.
#include <algorithm>

#include "query_engine/index_internal.h"

namespace tavrenlok::query_engine {

Json QueryIndex::describe() const {
  Json out = Json::object();

  // Only live slots are described, in doc id order, so where documents sit in slots_ does not
  // change the output.
  std::vector<const Slot*> live;
  for (const Slot& s : slots_)
    if (s.live) live.push_back(&s);
  std::sort(live.begin(), live.end(), [](const Slot* a, const Slot* b) { return a->doc_id < b->doc_id; });

  Json documents = Json::array();
  Json doc_ids = Json::array();
  Json colors = Json::array();
  for (const Slot* s : live) {
    documents.push_back(Json::array({s->doc_id, FieldNames::name(s->object), s->id, s->fields.to_json()}));
    doc_ids.push_back(Json::array({FieldNames::name(s->object), s->id, s->doc_id}));
    if (s->has_color) {
      // Colours are keyed by slot index, taken here as the slot's distance from the start of
      // slots_.
      const Lab& c = colors_.at(static_cast<uint32_t>(s - slots_.data()));
      colors.push_back(Json::array({s->doc_id, c.l, c.a, c.b}));
    }
  }
  // Whole entries are sorted, so the object name, then the id, leads the order rather than the doc
  // id.
  std::sort(doc_ids.begin(), doc_ids.end());
  out["documents"] = std::move(documents);
  out["doc_ids"] = std::move(doc_ids);
  out["colors"] = std::move(colors);

  Json object_docs = Json::object();
  // Each object's doc ids are listed in the bitmap's iteration order.
  for (const auto& [obj, bitmap] : object_docs_) {
    Json ids = Json::array();
    for (uint32_t d : bitmap) ids.push_back(d);
    object_docs[std::string(FieldNames::name(obj))] = std::move(ids);
  }
  out["object_docs"] = std::move(object_docs);

  Json value_docs = Json::array();
  postings_.for_each([&](const PostingEntry& e) {
    value_docs.push_back(Json::array({FieldNames::name(e.object()), FieldNames::name(e.field()),
                                      std::string(e.text()), e.posting().ids()}));
  });
  // Sorting makes the list independent of the order in which the postings table is walked.
  std::sort(value_docs.begin(), value_docs.end());
  out["value_docs"] = std::move(value_docs);

  Json materialized = Json::array();
  for (const auto& [obj, field] : materialized_) materialized.push_back(Json::array({obj, field}));
  std::sort(materialized.begin(), materialized.end());
  out["materialized_fields"] = std::move(materialized);

  Json orders = Json::object();
  for (const auto& o : orders_) {
    // Orders are keyed "object/field", and their doc lists are kept as stored, since that sequence
    // is what a comparison must check.
    orders[std::string(FieldNames::name(o->object)) + "/" + o->field] = o->docs;
  }
  out["sort_orders"] = std::move(orders);
  out["highlighted_ids"] = highlighted_ids();
  out["backlinked_ids"] = backlinked_ids();
  return out;
}

}  // namespace tavrenlok::query_engine
