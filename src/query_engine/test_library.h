// Test support: a query index built from a handful of JSON records, with
// the bootstrap's materialized fields and any further field materialized
// the way get_data does it. Header-only, for the module's tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "query_engine/projection.h"
#include "query_engine/query_index.h"

namespace tavrenlok::query_engine::testing {

class TestLibrary {
 public:
  TestLibrary() {
    for (std::string_view f : eager_fields("bookmarks")) index_.mark_materialized("bookmarks", f);
    for (std::string_view f : {"withHighlights", "withBacklinks", "withoutTags"})
      index_.mark_materialized("bookmarks", f);
    for (std::string_view o : {"log_book", "backlinks", "annotations"})
      for (std::string_view f : eager_fields(o)) index_.mark_materialized(o, f);
    for (std::string_view o : {"tags", "collections", "activity_log"}) index_.mark_materialized(o, "*");
  }

  // Adds a record; its id is the data's "_id". Answers its doc id.
  DocId add(std::string_view object, const char* data) {
    Json j = Json::parse(data);
    std::string id = j.at("_id").get<std::string>();
    DocId doc = next_++;
    Value v = Value::from_json(j);
    index_.add_record(object, id, doc, v.ref());
    data_[doc] = {std::string(object), std::move(v)};
    return doc;
  }

  // Loads a field for every document of the object, as lazy
  // materialization does, and prepares its order.
  void materialize(std::string_view object, std::string_view field) {
    for (auto& [doc, rec] : data_) {
      if (rec.object != object) continue;
      if (field == "imageColor") {
        index_.set_color(doc, dominant_color_of(rec.data.ref()));
      } else if (auto v = field_values_of(rec.data.ref(), field)) {
        index_.index_materialized_value(doc, field, v->ref());
      }
    }
    index_.mark_materialized(object, field);
    index_.materialize_field(object, field);
  }

  void order(std::string_view object, std::string_view field) { index_.materialize_field(object, field); }

  QueryIndex& index() {
    index_.finish_changes();
    return index_;
  }

  // The record id of a doc id.
  std::string id_of(DocId doc) { return std::string(index().document(doc)->id); }

 private:
  struct Record {
    std::string object;
    Value data;
  };
  QueryIndex index_;
  DocId next_ = 1;
  std::map<DocId, Record> data_;
};

}  // namespace tavrenlok::query_engine::testing
