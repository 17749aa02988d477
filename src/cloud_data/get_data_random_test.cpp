// get_data against a brute-force evaluation of the same requests over the
// records themselves: random libraries with awkward values (flags in every
// spelling, names in other cases and quotes, parent chains with cycles,
// dates in several forms) and several hundred random filter trees, context
// filters, dashboards and text searches.
//
// The oracle derives every document's fields and value postings from its
// record as the index is specified to (projection, link counts, the fields
// materialized so far), then evaluates the tree document by document: no
// bitmaps, no posting shortcuts, the parent chain walked per bookmark.
// Single comparisons of a record value with a condition are shared with
// the engine (they have their own table tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "cloud_data/test_library_db.h"
#include "query_engine/colour.h"
#include "query_engine/conditions.h"
#include "query_engine/dates.h"
#include "query_engine/filter_nodes.h"
#include "query_engine/fts_query.h"
#include "query_engine/projection.h"
#include "query_engine/sorting.h"
#include "query_engine/record_values.h"
#include "query_engine/unicode.h"
#include "query_engine/value_text.h"

namespace tavrenlok::cloud_data {
namespace {

namespace qe = query_engine;
using qe::Value;
using qe::ValueRef;
using testing::LibraryDb;

// ------------------------------------------------------------ generation

class Gen {
 public:
  // A seeded 64-bit Mersenne Twister, so each seed rebuilds the same library and the same
  // requests; failure messages print the seed.
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // Uniform in [0, n-1]. n must be at least 1, so pick needs a non-empty vector.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // True for about `percent` out of 100 calls.
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[below(static_cast<int>(v.size()))]; }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// Words that stress text normalisation: case variants, accented and unaccented forms, Greek sigma,
// quotes, a comma, a hyphen, an apostrophe, digits, and a blank and an empty word.
const std::vector<std::string> kWords = {"cat", "Cats", "dog", "café", "cafe", "ÉCOLE", "photo",
                                         "photography", "a,b", "\"quoted\"", "Sigma ΣΑΣ", "x-ray",
                                         "walk", "  ", "", "don't", "2024"};
// Tag names that differ only by case, a trailing space or quotes, plus an empty name, so the
// name-to-id lookup in tags_leaf meets collisions.
const std::vector<std::string> kTagNames = {"Work", "work ", "\"Home\"", "Read Later", "ideas", "home",
                                            ""};
// Flags in many spellings and types. flag() below counts only true, nonzero integers (so -2) and
// case-insensitive "1" or "true" as set; 1.5, "yes" and null are not.
const std::vector<Json> kFlags = {true, false, "TRUE", "true", "1", 1, 0, "yes", 1.5, nullptr, -2};

// Joins 1 to max words with single spaces. Blank and empty words can leave runs of spaces.
std::string words(Gen& g, int max) {
  std::string s;
  int n = 1 + g.below(max);
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += g.pick(kWords);
  }
  return s;
}

// One date in one of seven forms: Unix seconds, milliseconds, an ISO time with Z or an offset, an
// unpadded date, the unparsable "soon", null, or ISO midnight at +01:00. Days stop at 28, so every
// month gives a real date.
Json date_value(Gen& g) {
  int day = 1 + g.below(28), month = 1 + g.below(12), hour = g.below(24);
  char buf[64];
  switch (g.below(7)) {
    case 0: return 1700000000 + g.below(40000000);
    case 1: return int64_t{1700000000000} + g.below(2000000000);
    case 2:
      snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:30:00%s", month, day, hour,
               g.chance(50) ? "Z" : "-05:00");
      return buf;
    case 3: snprintf(buf, sizeof buf, "2023-%d-%d", month, day); return buf;
    case 4: return "soon";
    case 5: return nullptr;
    default: snprintf(buf, sizeof buf, "2025-%02d-%02dT00:00:00+01:00", month, day); return buf;
  }
}

// One row added to the test library: object kind, id and JSON body.
struct Record {
  std::string object;
  std::string id;
  Json data;
};

// Builds 7 tags, 8 collections, 40 to 99 bookmarks, 12 backlinks and 6 annotations. Ids of each
// kind are made before any record refers to them.
std::vector<Record> generate(Gen& g) {
  std::vector<Record> out;
  std::vector<std::string> tag_ids, collection_ids, bookmark_ids;
  for (int i = 0; i < 7; ++i) {
    std::string id = "t" + std::to_string(i);
    Json d = {{"_id", id}};
    if (g.chance(85)) d["name"] = g.pick(kTagNames);
    if (g.chance(30)) d["createdAt"] = date_value(g);
    if (g.chance(40)) d["description"] = words(g, 2);
    tag_ids.push_back(id);
    out.push_back({"tags", id, d});
  }
  for (int i = 0; i < 8; ++i) collection_ids.push_back("c" + std::to_string(i));
  for (const std::string& id : collection_ids) {
    Json d = {{"_id", id}, {"name", words(g, 2)}};
    if (g.chance(50)) d["title"] = words(g, 2);
    if (g.chance(70)) {
      // A collection may pick itself or another collection as parent, which creates cycles. About
      // 15% of parents are wrapped as {"_id": ...}.
      std::string p = g.chance(85) ? g.pick(collection_ids) : "0";
      d["parent"] = g.chance(15) ? Json{{"_id", p}} : Json(p);
    }
    if (g.chance(25)) d["isDeleted"] = g.pick(kFlags);
    if (g.chance(15)) d["isArchived"] = g.pick(kFlags);
    out.push_back({"collections", id, d});
  }
  int n = 40 + g.below(60);
  // About 10% of bookmark ids start with "B", so case differences in ids occur.
  for (int i = 0; i < n; ++i) bookmark_ids.push_back((g.chance(10) ? "B" : "b") + std::to_string(i));
  const std::vector<Json> types = {"article", "recipe", "note", "video", "", 5, nullptr};
  for (const std::string& id : bookmark_ids) {
    Json d = {{"_id", id}};
    if (g.chance(80)) d["title"] = words(g, 3);
    if (g.chance(40)) d["description"] = words(g, 3);
    if (g.chance(50)) {
      int k = g.below(4);
      // The note is words, blanks only, null or the integer 7, each with equal chance.
      d["note"] = k == 0 ? Json(words(g, 2)) : k == 1 ? Json("   ") : k == 2 ? Json(nullptr) : Json(7);
    }
    if (g.chance(30)) d["url"] = "https://" + g.pick(kWords) + ".example/" + id;
    if (g.chance(75)) {
      int k = g.below(5);
      Json tags = Json::array();
      for (int j = g.below(3); j > 0; --j) tags.push_back(g.chance(80) ? g.pick(tag_ids) : g.pick(kTagNames));
      // k 0 to 2 store null, a blank string or the text "t1, t2". Only k 3 and 4 keep the array,
      // which may be empty or hold tag names instead of ids.
      d["tags"] = k == 0 ? Json(nullptr) : k == 1 ? Json(" ") : k == 2 ? Json("t1, t2") : tags;
    }
    if (g.chance(80)) {
      // The parent is mostly a real collection, otherwise "0" or the unknown "nowhere". About 10%
      // are wrapped as {"id": ...}.
      std::string p = g.chance(80) ? g.pick(collection_ids) : g.chance(50) ? "0" : "nowhere";
      d["parent"] = g.chance(10) ? Json{{"id", p}} : Json(p);
    }
    if (g.chance(85)) d["type"] = g.pick(types);
    // Highlights are bookmarks with objectType "highlight"; some point at a bookmark through
    // bookmarkId.
    if (g.chance(20)) {
      d["objectType"] = "highlight";
      if (g.chance(70)) d["bookmarkId"] = g.pick(bookmark_ids);
      if (g.chance(30)) d["text"] = words(g, 2);
    } else if (g.chance(10)) {
      d["objectType"] = "note";
    }
    if (g.chance(60)) {
      std::vector<Json> ratings = {1, 2, 3, 4, 5, nullptr, "3"};
      d["rating"] = g.pick(ratings);
    }
    if (g.chance(50)) d["status"] = g.chance(50) ? "Done" : "\"todo\"";
    if (g.chance(40)) d["isFavorite"] = g.pick(kFlags);
    if (g.chance(15)) d["isDeleted"] = g.pick(kFlags);
    if (g.chance(15)) d["isArchived"] = g.pick(kFlags);
    if (g.chance(90)) d["createdAt"] = date_value(g);
    if (g.chance(40)) d["updatedAt"] = date_value(g);
    if (g.chance(20)) d["dueDate"] = date_value(g);
    if (g.chance(15)) d["task"] = {{"dueDate", date_value(g)}};
    if (g.chance(10)) d["reminder_time"] = date_value(g);
    // Two close reds and one colour without '#', so colour parsing and distance are both
    // exercised.
    if (g.chance(30)) d["dominantColor"] = g.chance(50) ? "#ff0000" : g.chance(50) ? "#fe1010" : "00ff00";
    if (g.chance(10)) d["file"] = {{"dominantColor", g.chance(50) ? Json("#0000ff") : Json(3)}};
    if (g.chance(40)) d["author"] = g.chance(80) ? Json(words(g, 2)) : Json::array({"Ann", "Bob"});
    if (g.chance(30))
      d[g.chance(70) ? "customProperties" : "properties"] = {
          {"brand", g.pick(kWords)}, {"publisher", g.pick(kWords)}, {"cuisine", g.pick(kWords)}};
    if (g.chance(20)) d["domain"] = g.pick(kWords) + ".com";
    if (g.chance(30)) {
      Json ai = {{"vibe", words(g, 2)}, {"genre", Json::array({g.pick(kWords), 3})}};
      d[g.chance(70) ? "aiProperties" : "aiMeta"] = ai;
    }
    // A file overrides any earlier objectType, highlight or note, and replaces any earlier "file"
    // member, including one holding only a dominant colour.
    if (g.chance(10)) {
      d["objectType"] = "file";
      d["file"] = {{"size", g.below(5)}, {"metadata", {{"size", 9}, {"width", 100}}}};
      if (g.chance(30)) d["fileSize"] = "big";
    }
    out.push_back({"bookmarks", id, d});
  }
  // Backlinks join random bookmarks, possibly a bookmark to itself.
  for (int i = 0; i < 12; ++i) {
    std::string id = "l" + std::to_string(i);
    out.push_back({"backlinks", id,
                   {{"_id", id}, {"sourceId", g.pick(bookmark_ids)}, {"targetId", g.pick(bookmark_ids)}}});
  }
  for (int i = 0; i < 6; ++i) {
    std::string id = "a" + std::to_string(i);
    Json d = {{"_id", id}};
    // Each annotation points through either highlightId or bookmarkId.
    d[g.chance(50) ? "highlightId" : "bookmarkId"] = g.pick(bookmark_ids);
    out.push_back({"annotations", id, d});
  }
  return out;
}

// ------------------------------------------------------------ the oracle

const std::set<std::string> kTextFields = {"url", "note", "text", "title", "description", "global",
                                           "content"};

// A document as the oracle expects the index to hold it: the index doc id, the raw record, the
// parsed data, the fields after projection with link counts and lazy fields added, the colour when
// imageColor is materialized, and (field, term) postings.
struct Doc {
  uint32_t doc_id;
  const Record* record;
  Value data;
  Value fields;
  std::optional<qe::Lab> colour;
  std::set<std::pair<std::string, std::string>> postings;
};

std::string norm(std::string_view t) { return qe::normalized_value_text(t); }

std::vector<std::string> texts(ValueRef v) { return qe::value_texts(v); }

// Reads the property through property_value. Only the bool true, a nonzero integer, or "1" or
// "true" after ASCII lowercasing count as set; missing values, floats and other strings are false.
bool flag(ValueRef fields, std::string_view key) {
  auto v = qe::property_value(fields, key);
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  if (v->kind() == qe::Kind::Int) return v->as_int() != 0;
  if (v->is_string()) {
    std::string s(v->as_string());
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s == "1" || s == "true";
  }
  return false;
}

// Mirrors which fields each object holds: the eager fields to begin with, plus fields the pipeline
// materializes per request. "*" marks an object kept whole, for which nothing is ever added.
class Oracle {
 public:
  Oracle(const std::vector<Record>& records, const std::map<std::pair<std::string, std::string>, uint32_t>& ids)
      : records_(records), ids_(ids) {
    // Bookmarks start with their eager fields plus three derived flags, which therefore never
    // count as materialized later.
    for (std::string_view f : qe::eager_fields("bookmarks")) materialized_["bookmarks"].insert(std::string(f));
    for (std::string_view f : {"withHighlights", "withBacklinks", "withoutTags"})
      materialized_["bookmarks"].insert(std::string(f));
    for (std::string_view o : {"log_book", "backlinks", "annotations"})
      for (std::string_view f : qe::eager_fields(o)) materialized_[std::string(o)].insert(std::string(f));
    for (std::string_view o : {"tags", "collections", "activity_log"}) materialized_[std::string(o)].insert("*");
  }

  // Each name is reduced to its base field name. Only fields neither held already nor covered by
  // "*" are added, appended to extras_ in first-request order, which documents() replays.
  void materialize(const std::string& object, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      std::string base(qe::base_field_name(n));
      auto& m = materialized_[object];
      if (!m.contains(base) && !m.contains("*")) {
        m.insert(base);
        extras_[object].push_back(base);
      }
    }
  }

  // Every document of an object, fields and postings as the index holds them.
  std::map<uint32_t, Doc> documents(const std::string& object) {
    // First pass: per target id, counts highlights (bookmark records with objectType "highlight",
    // targeting bookmarkId or else parent after projection) and backlinks (targetId after
    // projection).
    std::map<std::string, uint32_t> highlights, backlinks;
    for (const Record& r : records_) {
      Value v = Value::from_json(r.data);
      if (r.object == "bookmarks") {
        auto ot = r.data.find("objectType");
        if (ot != r.data.end() && *ot == "highlight") {
          Value p = qe::project_eager_fields("bookmarks", v.ref());
          std::optional<std::string> target;
          if (auto b = p.ref().find("bookmarkId")) target = qe::id_text_of(*b);
          if (!target)
            if (auto pa = p.ref().find("parent")) target = qe::id_text_of(*pa);
          if (target) ++highlights[*target];
        }
      } else if (r.object == "backlinks") {
        Value p = qe::project_eager_fields("backlinks", v.ref());
        if (auto t = p.ref().find("targetId"))
          if (auto id = qe::id_text_of(*t)) ++backlinks[*id];
      }
    }
    std::map<uint32_t, Doc> out;
    for (const Record& r : records_) {
      if (r.object != object) continue;
      Doc d;
      d.doc_id = ids_.at({r.object, r.id});
      d.record = &r;
      d.data = Value::from_json(r.data);
      // Fields start from the eager projection. On bookmarks the four link fields are erased, so
      // they come only from the counts computed above, never from the record.
      Json fields = qe::project_eager_fields(object, d.data.ref()).to_json();
      static const std::set<std::string> kLink = {"highlightCount", "backlinkCount", "withHighlights",
                                                  "withBacklinks"};
      if (object == "bookmarks")
        for (const auto& k : kLink) fields.erase(k);
      // Postings of the projection.
      Value projected = Value::from_json(fields);
      // Every projected entry posts its normalized value texts under its own key, and the record
      // id posts under "_id".
      qe::for_each_property_entry(projected.ref(), [&](std::string_view key, ValueRef value) {
        for (const std::string& t : texts(value)) d.postings.insert({std::string(key), norm(t)});
      });
      for (const std::string& t : texts(Value::string(r.id).ref())) d.postings.insert({"_id", norm(t)});
      // The five text members, when strings, are also split into word tokens, each posted under
      // its field and under "content".
      if (fields.is_object())
        for (const char* k : {"title", "description", "note", "url", "text"}) {
          auto it = fields.find(k);
          if (it != fields.end() && it->is_string())
            for (const std::string& w : qe::text_tokens(it->get<std::string>())) {
              d.postings.insert({k, w});
              d.postings.insert({"content", w});
            }
        }
      // Link counts are added both as fields and as postings: counts as decimal text, the two
      // flags as "true" or "false".
      if (object == "bookmarks") {
        uint32_t h = highlights.contains(r.id) ? highlights[r.id] : 0;
        uint32_t b = backlinks.contains(r.id) ? backlinks[r.id] : 0;
        fields["highlightCount"] = h;
        fields["backlinkCount"] = b;
        fields["withHighlights"] = h != 0;
        fields["withBacklinks"] = b != 0;
        d.postings.insert({"highlightCount", std::to_string(h)});
        d.postings.insert({"backlinkCount", std::to_string(b)});
        d.postings.insert({"withHighlights", h ? "true" : "false"});
        d.postings.insert({"withBacklinks", b ? "true" : "false"});
      }
      // Lazily materialized fields.
      for (const std::string& f : extras_[object]) {
        // imageColor posts nothing; the colour is kept only for colour matching and colour
        // ordering.
        if (f == "imageColor") {
          d.colour = qe::dominant_color_of(d.data.ref());
          continue;
        }
        // Other lazy fields take their values from field_values_of, overwriting any projected
        // value of the same name. Text fields post word tokens (also under "content"); every other
        // field posts whole normalized texts.
        auto v = qe::field_values_of(d.data.ref(), f);
        if (!v) continue;
        if (fields.is_object()) fields[f] = v->to_json();
        for (const std::string& t : texts(v->ref())) {
          if (kTextFields.contains(f)) {
            for (const std::string& w : qe::text_tokens(t)) {
              d.postings.insert({f, w});
              d.postings.insert({"content", w});
            }
          } else {
            d.postings.insert({f, norm(t)});
          }
        }
      }
      d.fields = Value::from_json(fields);
      out.emplace(d.doc_id, std::move(d));
    }
    return out;
  }

  // Record ids some highlight (or backlink) points at.
  std::set<std::string> linked(bool highlights_wanted) {
    // Highlight targets follow the same bookmarkId-then-parent rule on the projection as
    // documents(). Backlink targets here are read from the raw record's targetId, not from the
    // projection.
    std::set<std::string> out;
    for (const Record& r : records_) {
      Value v = Value::from_json(r.data);
      if (highlights_wanted && r.object == "bookmarks") {
        auto ot = r.data.find("objectType");
        if (ot == r.data.end() || *ot != "highlight") continue;
        Value p = qe::project_eager_fields("bookmarks", v.ref());
        std::optional<std::string> target;
        if (auto b = p.ref().find("bookmarkId")) target = qe::id_text_of(*b);
        if (!target)
          if (auto pa = p.ref().find("parent")) target = qe::id_text_of(*pa);
        if (target) out.insert(*target);
      } else if (!highlights_wanted && r.object == "backlinks") {
        if (auto t = v.ref().find("targetId"))
          if (auto id = qe::id_text_of(*t)) out.insert(*id);
      }
    }
    return out;
  }

  // True only for fields added by materialize(), never for eager fields or for objects marked "*".
  bool materialized_exactly(const std::string& object, const std::string& field) {
    auto& ex = extras_[object];
    return std::find(ex.begin(), ex.end(), field) != ex.end();
  }

 private:
  const std::vector<Record>& records_;
  const std::map<std::pair<std::string, std::string>, uint32_t>& ids_;
  std::map<std::string, std::set<std::string>> materialized_;
  std::map<std::string, std::vector<std::string>> extras_;
};

// One request evaluated document by document.
class Evaluation {
 public:
  // Builds the documents of the requested object and of the tags, backlinks, annotations and
  // collections once, using the materializations at this moment. It must therefore be constructed
  // after materialize() for the request.
  Evaluation(Oracle& oracle, const std::string& object)
      : oracle_(oracle), object_(object), docs_(oracle.documents(object)),
        tags_(oracle.documents("tags")), backlinks_(oracle.documents("backlinks")),
        annotations_(oracle.documents("annotations")), collections_(oracle.documents("collections")),
        highlighted_(oracle.linked(true)), backlinked_(oracle.linked(false)) {}

  std::map<uint32_t, Doc>& docs() { return docs_; }

  bool matches(const Json* query, const Doc& d) {
    // No query, or a query without a filter-tree root, matches every document.
    if (!query) return true;
    const Json* root = qe::filter_tree_root(*query);
    return root ? group(*root, d) : true;
  }

  // A node without a string "operator" is a leaf. Otherwise the operator is lowercased and the
  // children come from a "filters" array or else a single "filter"; no children match everything.
  // "or" needs any child, "not" needs none, and every other operator, "xor" included, needs all.
  bool group(const Json& node, const Doc& d) {
    if (!node.is_object() || !node.contains("operator") || !node["operator"].is_string())
      return leaf(node, d);
    std::string op = node["operator"];
    for (char& c : op) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<const Json*> children;
    if (node.contains("filters") && node["filters"].is_array()) {
      for (const Json& c : node["filters"]) children.push_back(&c);
    } else if (node.contains("filter")) {
      children.push_back(&node["filter"]);
    }
    if (children.empty()) return true;
    bool any = false, all = true;
    for (const Json* c : children) {
      bool m = group(*c, d);
      any = any || m;
      all = all && m;
    }
    if (op == "or") return any;
    if (op == "not") return !any;
    return all;
  }

  bool leaf(const Json& node, const Doc& d) {
    // A malformed leaf (not an object, empty, or without a string field) matches everything. A
    // missing condition means "is", and a missing value is null.
    if (!node.is_object() || node.empty() || !node.contains("field") || !node["field"].is_string())
      return true;
    std::string field = node["field"];
    std::string cond = node.contains("condition") && node["condition"].is_string()
                           ? node["condition"].get<std::string>() : "is";
    Json value = node.contains("value") ? node["value"] : Json();
    ValueRef f = d.fields.ref();
    std::string canonical(qe::canonical_field_name(field));
    // A colour value that cannot be parsed matches nothing, even under a negative condition. The
    // three negative conditions invert a valid match.
    if (canonical == "imageColor") {
      auto t = qe::colour_filter_value(value);
      if (!t) return false;
      bool q = d.colour && qe::colour_matches(*t, *d.colour);
      return (cond == "notEqualTo" || cond == "isNot" || cond == "notIn") ? !q : q;
    }
    if (field == "tags") return tags_leaf(cond, value, d);
    // A value of false, "0" or "false" asks for the derived flag to be false; any other value,
    // null included, asks for true. Negative conditions flip it, so withNotes isNot false asks for
    // true.
    bool truth = !(value == Json(false) || value == Json("0") || value == Json("false"));
    static const std::set<std::string> kDerived = {"withNotes", "hasDueDate", "withoutTags",
                                                   "hasReminder", "withBacklinks", "withHighlights",
                                                   "withAnnotation"};
    if (kDerived.contains(field)) {
      if (cond == "notEqualTo" || cond == "isNot" || cond == "false") truth = !truth;
      return derived(field, d) == truth;
    }
    if (field == "backlinksByTargetId" || field == "forwardLinksBySourceId") {
      // A document matches when some backlink has its key end (targetId for backlinksByTargetId,
      // sourceId otherwise) among the wanted ids and its other end equal to the document's id.
      bool by_target = field == "backlinksByTargetId";
      std::set<std::string> wanted;
      for (const auto& t : qe::value_texts(value)) wanted.insert(t);
      for (auto& [id, link] : backlinks_) {
        ValueRef lf = link.fields.ref();
        auto key = lf.find(by_target ? "targetId" : "sourceId");
        auto out = lf.find(by_target ? "sourceId" : "targetId");
        if (!key || !out) continue;
        auto kt = qe::id_text_of(*key);
        auto ot = qe::id_text_of(*out);
        if (kt && wanted.contains(*kt) && ot && *ot == d.record->id) return true;
      }
      return false;
    }
    // The text after the last underscore is taken as a date part: "createdAt_year" gives "year",
    // and "ai_vibe" gives "vibe", which is not one.
    size_t us = canonical.rfind('_');
    std::string part = us == std::string::npos ? "" : canonical.substr(us + 1);
    qe::Condition c = qe::condition_from_name(cond);
    // Date fields, date parts and every condition that is neither equality nor negated equality
    // are judged per document by the engine's PreparedCondition. Only equality-type conditions are
    // judged from postings.
    bool per_doc = qe::is_date_field(canonical) || part == "day" || part == "month" ||
                   part == "year" || part == "decade" ||
                   !(qe::is_equality_condition(c) || qe::is_negated_equality_condition(c));
    if (per_doc) {
      // Passed as true for "global" or "content" only when that field was materialized lazily for
      // this object.
      bool member = (canonical == "global" || canonical == "content") &&
                    oracle_.materialized_exactly(object_, canonical);
      return qe::PreparedCondition(field, cond, value, qe::today_utc_days(), member)
          .matches(d.record->id, f);
    }
    // Text fields look up each token of each value text, and "global" reads the "content"
    // postings; other fields look up whole normalized texts. A value with no texts never hits, so
    // a negated condition then matches.
    bool hit = false;
    for (const auto& t : qe::value_texts(value)) {
      if (kTextFields.contains(canonical)) {
        std::string pf = canonical == "global" ? "content" : canonical;
        for (const auto& w : qe::text_tokens(t)) hit = hit || d.postings.contains({pf, w});
      } else {
        hit = hit || d.postings.contains({canonical, norm(t)});
      }
    }
    return qe::is_negated_equality_condition(c) ? !hit : hit;
  }

  // Normalized tag names map to tag ids; for equal normalized names the tag with the later doc id
  // wins. Values matching a name become that id, and others are looked up as given. includeAllOf
  // needs a non-empty list, all present; the negations need none.
  bool tags_leaf(const std::string& cond, const Json& value, const Doc& d) {
    std::map<std::string, std::string> names;
    for (auto& [id, tag] : tags_) {
      auto n = tag.fields.ref().find("name");
      if (n && n->is_string()) names[norm(n->as_string())] = tag.record->id;
    }
    std::vector<std::string> ts = qe::value_texts(value);
    for (auto& t : ts)
      if (auto it = names.find(norm(t)); it != names.end()) t = it->second;
    auto has = [&](const std::string& t) { return d.postings.contains({"tags", norm(t)}); };
    if (cond == "includeAllOf" || cond == "includesAllOf")
      return !ts.empty() && std::all_of(ts.begin(), ts.end(), has);
    bool any = std::any_of(ts.begin(), ts.end(), has);
    static const std::set<std::string> kNeg = {"isNot", "isNotAnyOf", "doesNotInclude", "excludeAnyOf",
                                               "excludeAllOf"};
    return kNeg.contains(cond) ? !any : any;
  }

  bool derived(const std::string& field, const Doc& d) {
    ValueRef f = d.fields.ref();
    auto present = [&](const char* k) { auto m = f.find(k); return m && !m->is_null(); };
    // Not an object, or a note-type object, is false. Any non-null, non-string note counts (7
    // gives true), while a string note needs some non-whitespace text.
    if (field == "withNotes") {
      if (!f.is_object()) return false;
      if (auto t = f.find("objectType"); t && t->is_string() && t->as_string() == "note") return false;
      auto n = f.find("note");
      if (!n || n->is_null()) return false;
      if (!n->is_string()) return true;
      return !qe::unicode::trim(n->as_string()).empty();
    }
    if (field == "hasDueDate") {
      auto v = qe::property_value(f, "dueDate");
      return v && !v->is_null();
    }
    if (field == "withoutTags") {
      auto t = f.find("tags");
      // A missing or null tags value, an empty array or a blank string count as no tags. Any other
      // value, such as a number, does not.
      if (!t || t->is_null()) return true;
      if (t->is_array()) return t->size() == 0;
      if (t->is_string()) return qe::unicode::trim(t->as_string()).empty();
      return false;
    }
    // A reminder is a set hasReminder flag or any non-null reminder_time, reminderTime or dueDate.
    if (field == "hasReminder")
      return flag(f, "hasReminder") || present("reminder_time") || present("reminderTime") ||
             present("dueDate");
    const std::string& id = d.record->id;
    if (field == "withBacklinks") return backlinked_.contains(id);
    if (field == "withHighlights") return highlighted_.contains(id);
    // withAnnotation: each annotation is decided by its first key among bookmarkId, highlightId
    // and targetId that yields an id text; later keys of that annotation are not consulted.
    for (auto& [doc, a] : annotations_) {
      for (const char* k : {"bookmarkId", "highlightId", "targetId"}) {
        auto m = a.fields.ref().find(k);
        if (!m) continue;
        auto t = qe::id_text_of(*m);
        if (!t) continue;
        if (*t == id) return true;
        break;
      }
    }
    return false;
  }

  // Trash shows deleted documents; archive shows archived ones that are not deleted; every other
  // dashboard hides both. Non-highlight bookmarks are also hidden when an ancestor collection is
  // deleted; archived ancestors do not hide them.
  bool passes_mask(const Doc& d, const std::string& dashboard) {
    ValueRef f = d.fields.ref();
    bool del = flag(f, "isDeleted"), arch = flag(f, "isArchived");
    if (dashboard == "trash") return del;
    if (dashboard == "archive") return arch && !del;
    if (del || arch) return false;
    if (object_ != "bookmarks") return true;
    if (auto t = f.find("objectType"); t && t->is_string() && t->as_string() == "highlight") return true;
    auto pv = qe::property_value(f, "parent");
    std::optional<std::string> p = pv ? qe::id_text_of(*pv) : std::nullopt;
    // The walk ends visible at an unknown collection or on reaching a collection a second time, so
    // parent cycles terminate.
    if (!p || collections_.empty()) return true;
    std::set<std::string> visited;
    while (p) {
      if (!visited.insert(*p).second) return true;
      const Doc* c = nullptr;
      for (auto& [doc, col] : collections_)
        if (col.record->id == *p) c = &col;
      if (!c) return true;
      if (flag(c->fields.ref(), "isDeleted")) return false;
      auto next = qe::property_value(c->fields.ref(), "parent");
      p = next ? qe::id_text_of(*next) : std::nullopt;
    }
    return true;
  }

 private:
  Oracle& oracle_;
  std::string object_;
  std::map<uint32_t, Doc> docs_, tags_, backlinks_, annotations_, collections_;
  std::set<std::string> highlighted_, backlinked_;
};

// ------------------------------------------------------- random requests

const std::vector<std::string> kConditions = {
    "is", "in", "on", "equalTo", "isAnyOf", "includes", "includeAnyOf", "includesAnyOf", "isNot",
    "notIn", "notEqualTo", "isNotAnyOf", "excludeAnyOf", "doesNotInclude", "includeAllOf",
    "includesAllOf", "excludeAllOf", "contains", "exactlyContains", "partiallyContains",
    "doesNotContain", "startsWith", "endsWith", "doesNotEndWith", "true", "false", "after",
    "before", "onOrAfter", "onOrBefore", "between", "notBetween", "Is", ""};
// Field names mixing stored fields, token and date-part suffixes, derived flags, link lookups and
// names no record holds, such as "desc" and "fileWidth".
const std::vector<std::string> kFields = {
    "tags", "tags_tokens", "parent", "type", "objectType", "rating", "status", "isFavorite", "title",
    "title_tokens", "global", "content", "note", "domain", "author", "brand", "createdAt",
    "createdAt_year", "createdAt_month", "createdAt_day", "updatedAt", "modified", "dueDate", "_id",
    "withNotes", "hasDueDate", "withoutTags", "hasReminder", "withBacklinks", "withHighlights",
    "withAnnotation", "backlinksByTargetId", "forwardLinksBySourceId", "imageColor", "desc",
    "isDeleted", "text", "highlightCount", "ai_vibe", "aiTags", "ai_genre", "fileSize", "fileWidth", "publisher"};

Json random_value(Gen& g, const std::vector<Record>& records) {
  // Texts come from a random record's id, a fixed pool of dates, flags, colours, ids and names,
  // and that record's string members, upper-cased one time in five.
  auto some_text = [&]() -> Json {
    const Record& r = records[static_cast<size_t>(g.below(static_cast<int>(records.size())))];
    std::vector<std::string> pool = {r.id, "2024", "2024-03", "today", "last30days", "1", "true",
                                     "#ff0000", "t1", "Work", " \"HOME\" ", "Done", "3", "c1"};
    for (auto& [k, v] : r.data.items())
      if (v.is_string()) pool.push_back(v.get<std::string>());
    std::string s = g.pick(pool);
    if (g.chance(20)) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    return s;
  };
  // Eight cases: null, a bool, an integer 0 to 5, an array of 0 to 2 texts, a two-integer pair, a
  // colour object with accuracy 80 to 104, and text for the remaining two.
  switch (g.below(8)) {
    case 0: return nullptr;
    case 1: return g.chance(50);
    case 2: return g.below(6);
    case 3: {
      Json a = Json::array();
      for (int i = g.below(3); i > 0; --i) a.push_back(some_text());
      return a;
    }
    case 4: return Json::array({g.below(5), 2 + g.below(5)});
    case 5: return {{"color", g.chance(70) ? "#ff0000" : "#00ff00"}, {"accuracy", 80 + g.below(25)}};
    default: return some_text();
  }
}

Json random_tree(Gen& g, const std::vector<Record>& records, int depth) {
  // Below the top depth, 35% of nodes are groups with 0 to 3 children and a random operator,
  // including mixed case and "xor".
  if (depth > 0 && g.chance(35)) {
    std::vector<std::string> ops = {"and", "AND", "or", "Or", "not", "xor"};
    Json node = {{"operator", g.pick(ops)}};
    Json filters = Json::array();
    for (int i = g.below(4); i > 0; --i) filters.push_back(random_tree(g, records, depth - 1));
    // In 15% of groups a single "filter" child replaces the array just built, which is then
    // dropped.
    if (g.chance(15)) node["filter"] = random_tree(g, records, depth - 1);
    else node["filters"] = filters;
    return node;
  }
  // 3% of leaves are empty objects, which match everything.
  if (g.chance(3)) return Json::object();
  Json leaf = {{"field", g.chance(15) ? std::string("tags") : g.pick(kFields)}};
  if (g.chance(85)) leaf["condition"] = g.pick(kConditions);
  // Tags leaves get one or two names or tag ids, a single one as a scalar. Text fields get words
  // half of the time, and 10% of the remaining leaves get no value at all.
  if (leaf["field"] == "tags" && g.chance(60)) {
    Json names = Json::array();
    for (int i = 1 + g.below(2); i > 0; --i)
      names.push_back(g.chance(60) ? g.pick(kTagNames) : "t" + std::to_string(g.below(7)));
    leaf["value"] = names.size() == 1 ? names[0] : names;
  } else if (kTextFields.contains(leaf["field"].get<std::string>()) && g.chance(50)) {
    leaf["value"] = words(g, 2);
  } else if (g.chance(90)) {
    leaf["value"] = random_value(g, records);
  }
  return leaf;
}

std::vector<std::string> scan_words(const std::string& text) { return qe::split_scan_words(text); }

// ------------------------------------------------------------ the test

TEST(GetDataRandom, AgreesWithABruteForceEvaluation) {
  // 8 seeds times 80 requests, checked at the end as 640.
  int requests = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    Gen g(seed * 7919);
    std::vector<Record> records = generate(g);
    LibraryDb db;
    for (const Record& r : records) db.add(r.object, r.data.dump());
    db.reindex();
    // With fts_dirty set, searches scan the rows, which the oracle mirrors by substring matching.
    ASSERT_TRUE(db.set_metadata("fts_dirty", "1"));  // text searches scan the rows
    // Maps (object, id) to the index doc id, so oracle documents carry the same ids as the index.
    std::map<std::pair<std::string, std::string>, uint32_t> ids;
    {
      auto conn = db.db().connection.lock();
      auto st = (*conn)->prepare("SELECT doc_id, object, id FROM canonical_doc_ids");
      while (*st->step()) ids[{st->column_text(1), st->column_text(2)}] = static_cast<uint32_t>(st->column_int(0));
    }
    Oracle oracle(records, ids);

    for (int i = 0; i < 80; ++i, ++requests) {
      const std::vector<std::string> tables = {"bookmarks", "bookmarks", "bookmarks", "highlights",
                                               "collections", "tags"};
      std::string table = g.pick(tables);
      std::string object = table == "highlights" ? "bookmarks" : table;
      // A page size of 10000 exceeds any generated library, so the whole result arrives on one
      // page.
      Json request = {{"tableName", table}, {"paginationOptions", {{"pageSize", 10000}}}};
      Json tree = random_tree(g, records, 3);
      // 30% of queries are wrapped as {"query": tree}, the other form extract_text_query accepts.
      request["queryObject"] = g.chance(30) ? Json{{"query", tree}} : tree;
      if (g.chance(25)) {
        int k = g.below(3);
        request["contextFilters"] = k == 0 ? Json{{"collectionId", "c" + std::to_string(g.below(8))}}
                                    : k == 1 ? Json{{"tagId", "t" + std::to_string(g.below(7))}}
                                             : random_tree(g, records, 1);
      }
      std::vector<std::string> dashboards = {"", "trash", "archive", "all"};
      std::string dashboard = g.pick(dashboards);
      // Without dashboardContext the oracle masks as for the empty dashboard.
      if (g.chance(70)) request["dashboardContext"] = dashboard;
      else dashboard = "";
      if (g.chance(15)) request["search"] = g.pick(kWords);
      bool by_title = g.chance(40);
      std::string direction = g.chance(50) ? "asc" : "desc";
      // Title sort 40% of the time, in either direction; otherwise the default sort applies.
      if (by_title) request["sortOptions"] = {{"field", "title"}, {"direction", direction}};
      std::vector<std::string> facet_fields = {"tags", "type", "rating", "withoutTags", "withNotes",
                                               "createdAt_year", "author", "ai_vibe", "fileSize",
                                               "publisher", "cuisine"};
      request["facetFields"] = facet_fields;

      auto answer = db.get_data(request.dump());
      ASSERT_TRUE(answer) << request.dump() << ": " << answer.error().text();
      Json got = Json::parse(answer->text);

      // What the pipeline materializes for this request.
      auto split = qe::extract_text_query(&request["queryObject"]);
      // Mirrors prepare: facet fields, the sort key and filter fields of both trees are
      // materialized in the oracle before the Evaluation is built.
      std::unordered_set<std::string> names(facet_fields.begin(), facet_fields.end());
      names.insert(by_title ? "title" : "createdAt");
      qe::collect_filter_fields(split.tree ? &*split.tree : nullptr, names);
      if (request.contains("contextFilters")) qe::collect_filter_fields(&request["contextFilters"], names);
      oracle.materialize(object, std::vector<std::string>(names.begin(), names.end()));

      Evaluation eval(oracle, object);
      std::optional<std::vector<std::string>> words;
      std::string search = request.value("search", "");
      // Mirrors database_phase: the trimmed request search, or else the query's free texts joined
      // with spaces.
      if (qe::unicode::trim(search).empty()) {
        search.clear();
        for (size_t k = 0; k < split.texts.size(); ++k) search += (k ? " " : "") + split.texts[k];
      } else {
        search = std::string(qe::unicode::trim(search));
      }
      if (!search.empty()) words = scan_words(search);

      std::vector<std::string> expected;
      std::vector<const Doc*> result;
      // Candidates are visited in doc id order, so expected and result follow doc ids.
      for (auto& [doc, d] : eval.docs()) {
        if (!eval.matches(split.tree ? &*split.tree : nullptr, d)) continue;
        if (request.contains("contextFilters")) {
          const Json& cf = request["contextFilters"];
          if (qe::filter_tree_root(cf)) {
            if (!eval.matches(&cf, d)) continue;
          } else if (cf.contains("collectionId")) {
            if (!eval.leaf({{"field", "parent"}, {"condition", "is"}, {"value", cf["collectionId"]}}, d))
              continue;
          } else if (cf.contains("tagId")) {
            if (!eval.leaf({{"field", "tags"}, {"condition", "includes"}, {"value", cf["tagId"]}}, d))
              continue;
          }
        }
        // The highlights table keeps only documents whose objectType is "highlight".
        if (table == "highlights" &&
            !eval.leaf({{"field", "objectType"}, {"condition", "is"}, {"value", "highlight"}}, d))
          continue;
        if (words) {
          const Json& data = d.record->data;
          auto col = [&](const char* k) {
            auto it = data.find(k);
            return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
          };
          // A document matches the scan when every search word is a substring of its lowercased
          // title, description, note and url joined with spaces. An empty word list matches
          // nothing.
          std::string row = qe::unicode::lower(col("title") + " " + col("description") + " " +
                                               col("note") + " " + col("url"));
          bool all = !words->empty();
          for (const auto& w : *words) all = all && row.find(w) != std::string::npos;
          if (!all) continue;
        }
        if (!eval.passes_mask(d, dashboard)) continue;
        expected.push_back(d.record->id);
        result.push_back(&d);
      }

      // The total must match exactly. The ids are compared as sorted sets, independent of order,
      // before the order is checked.
      ASSERT_EQ(got["total"], expected.size()) << "seed " << seed << " request " << request.dump();
      std::vector<std::string> got_ids = got["orderedIds"];
      std::vector<std::string> sorted_got = got_ids, sorted_expected = expected;
      std::sort(sorted_got.begin(), sorted_got.end());
      std::sort(sorted_expected.begin(), sorted_expected.end());
      ASSERT_EQ(sorted_got, sorted_expected) << "seed " << seed << " request " << request.dump();

      std::optional<qe::ColourTarget> target;
      if (split.tree) target = qe::find_colour_target(*split.tree);
      if (!target && request.contains("contextFilters"))
        target = qe::find_colour_target(request["contextFilters"]);
      if (target) {
        std::vector<std::pair<double, std::string>> by_distance;
        for (const Doc* d : result)
          by_distance.push_back({d->colour ? qe::colour_distance(target->colour, *d->colour)
                                           : std::numeric_limits<double>::infinity(),
                                 d->record->id});
        // A stable sort by colour distance leaves ties in doc id order; documents without a colour
        // sit at infinity, last.
        std::stable_sort(by_distance.begin(), by_distance.end());
        std::vector<std::string> want;
        for (auto& [dist, id] : by_distance) want.push_back(id);
        ASSERT_EQ(got_ids, want) << "seed " << seed << " request " << request.dump();
      } else if (by_title && object == "bookmarks") {
        // (Objects kept whole have no title order: theirs falls back to
        // createdAt.) compare_field_values on titles (texts only), stably from doc id order.
        auto title_of = [](const Doc* d) -> std::optional<std::string> {
          auto v = d->fields.ref().find("title");
          if (!v) return std::nullopt;
          auto t = qe::id_text_of(*v);
          return qe::unicode::lower(t.value_or(""));
        };
        std::vector<const Doc*> order = result;
        // Documents with a title come first, ordered by lowercased title text. Equal titles, and
        // documents without a title, fall back to record id order.
        std::stable_sort(order.begin(), order.end(), [&](const Doc* a, const Doc* b) {
          auto ta = title_of(a), tb = title_of(b);
          if (ta.has_value() != tb.has_value()) return ta.has_value();
          if (ta && *ta != *tb) return *ta < *tb;
          return a->record->id < b->record->id;
        });
        if (direction == "desc") {
          // Real values (not null, not "") from the largest down, then the
          // rest of the values, then the documents without one.
          std::optional<size_t> last_real;
          // Finds the last document whose title is a real value (present, not null, not "").
          for (size_t k = order.size(); k-- > 0;) {
            auto v = order[k]->fields.ref().find("title");
            if (v && !v->is_null() && !(v->is_string() && v->as_string().empty())) {
              last_real = k;
              break;
            }
          }
          if (last_real) {
            std::vector<const Doc*> desc;
            // The prefix up to that document is reversed and the rest kept as is: [a, b, "", none]
            // with the last real value at b gives [b, a, "", none].
            for (size_t k = *last_real + 1; k-- > 0;) desc.push_back(order[k]);
            for (size_t k = *last_real + 1; k < order.size(); ++k) desc.push_back(order[k]);
            order = desc;
          }
        }
        std::vector<std::string> want;
        for (const Doc* d : order) want.push_back(d->record->id);
        ASSERT_EQ(got_ids, want) << "seed " << seed << " request " << request.dump();
      }

      // Facets of the result, counted literally.
      std::map<std::string, std::map<std::string, uint64_t>> counts;
      // Each facet field counts the value texts of every result document, with at most 500
      // distinct values per field. Derived flags count only their true side.
      for (const Doc* d : result) {
        ValueRef f = d->fields.ref();
        qe::for_each_property_entry(f, [&](std::string_view key, ValueRef value) {
          std::string k(key);
          if (std::find(facet_fields.begin(), facet_fields.end(), k) == facet_fields.end()) return;
          for (const auto& t : texts(value)) {
            auto& m = counts[k];
            if (m.contains(t) || m.size() < 500) ++m[t];
          }
        });
        if (auto v = qe::property_value(f, "createdAt"))
          if (auto ms = qe::date_millis_of(*v)) {
            // Floor division into days, so -1 ms falls on day -1 rather than day 0.
            int64_t days = *ms / 86400000 - (*ms % 86400000 < 0 ? 1 : 0);
            ++counts["createdAt_year"][std::to_string(qe::dates::civil_from_days(days).year)];
          }
        Evaluation& e = eval;
        if (e.derived("withoutTags", *d)) ++counts["withoutTags"]["true"];
        if (e.derived("withNotes", *d)) ++counts["withNotes"]["true"];
      }
      Json want_facets = Json::object();
      for (auto& [k, m] : counts)
        for (auto& [t, n] : m) want_facets[k][t] = n;
      Json got_facets = got["facets"];
      // type_rating is removed before comparing, since the oracle does not count it.
      for (const char* cross : {"type_rating"}) got_facets.erase(cross);
      ASSERT_EQ(got_facets, want_facets) << "seed " << seed << " request " << request.dump();
    }
  }
  EXPECT_EQ(requests, 640);
}

}  // namespace
}  // namespace tavrenlok::cloud_data
