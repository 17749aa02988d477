// Filter tree evaluation: see filter_tree.h.
#include "query_engine/filter_tree.h"

#include <algorithm>

#include "query_engine/colour.h"
#include "query_engine/conditions.h"
#include "query_engine/filter_nodes.h"
#include "query_engine/unicode.h"

namespace tavrenlok::query_engine {

namespace {

// Only A to Z move, by 32; every other byte, including each byte of a multi-byte UTF-8 letter, is
// copied unchanged.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Every caller passes ids in ascending order: select and colour_leaf walk a bitmap in order, and
// documents_with_ids sorts and deduplicates first.
Roaring from_sorted(const std::vector<uint32_t>& ids) {
  return Roaring(ids.size(), ids.data());
}

// The documents of `universe` whose view passes `test`, in one pass.
template <typename F>
Roaring select(const QueryIndex& index, const Roaring& universe, F&& test) {
  // A document whose view cannot be read never passes. A negated caller (universe minus
  // qualifying) therefore includes it.
  std::vector<uint32_t> out;
  for (uint32_t doc : universe) {
    auto view = index.document(doc);
    if (view && test(*view)) out.push_back(doc);
  }
  return from_sorted(out);
}

bool is_text_field(std::string_view f) {
  return f == "url" || f == "note" || f == "text" || f == "title" || f == "description" ||
         f == "global" || f == "content";
}

bool is_derived_field(std::string_view f) {
  return f == "withNotes" || f == "hasDueDate" || f == "withoutTags" || f == "hasReminder" ||
         f == "withBacklinks" || f == "withHighlights" || f == "withAnnotation";
}

// Looks at the text after the last underscore: "createdAt_year" gives "year" (true), "a_b_day"
// gives "day" (true), and "dueDate" has no underscore (false).
bool is_date_part_name(std::string_view c) {
  size_t us = c.rfind('_');
  if (us == std::string_view::npos) return false;
  std::string_view part = c.substr(us + 1);
  return part == "day" || part == "month" || part == "year" || part == "decade";
}

// A missing key and an explicit null both count as absent.
bool present_not_null(ValueRef fields, std::string_view key) {
  auto m = fields.find(key);
  return m && !m->is_null();
}

// Linear scan of the index's (object, field) pairs; both parts must match exactly, so
// materializing "content" on another object does not count.
bool materialized_exactly(const QueryIndex& index, std::string_view object, std::string_view field) {
  for (const auto& [o, f] : index.materialized_fields())
    if (o == object && f == field) return true;
  return false;
}

}  // namespace

// Only boolean false and the exact strings "0" and "false" are false. "False", 0, null and arrays
// are all true, so a leaf with no value (read as null) wants the flag set.
bool value_truth(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s != "0" && s != "false";
  }
  return true;
}

// Example: "TRUE" is true, "1" is true, "01" and "yes" are false. The length check skips lowering
// any string that cannot be "true".
bool record_flag(ValueRef fields, const PropertyKey& key) {
  auto v = property_value(fields, key);
  if (!v) return false;
  switch (v->kind()) {
    case Kind::Bool: return v->as_bool();
    case Kind::Int: return v->as_int() != 0;
    case Kind::String: {
      std::string_view s = v->as_string();
      if (s == "1") return true;
      if (s.size() != 4) return false;
      return ascii_lower(std::string(s)) == "true";
    }
    default: return false;  // fractions, integers past i64, null, arrays, objects
  }
}

bool record_flag(ValueRef fields, std::string_view key) { return record_flag(fields, PropertyKey(key)); }

// A note that is present but neither null nor a string, such as a number, counts as text; a
// whitespace-only string does not.
bool has_note_text(ValueRef fields) {
  if (!fields.is_object()) return false;
  if (auto t = fields.find("objectType"); t && t->is_string() && t->as_string() == "note") return false;
  auto note = fields.find("note");
  if (!note || note->is_null()) return false;
  if (!note->is_string()) return true;
  return !unicode::trim(note->as_string()).empty();
}

// A "tags" value of any other kind, such as a number or an object, counts as having tags.
bool has_no_tags(ValueRef fields) {
  if (!fields.is_object()) return true;
  auto tags = fields.find("tags");
  if (!tags || tags->is_null()) return true;
  if (tags->is_array()) return tags->size() == 0;
  if (tags->is_string()) return unicode::trim(tags->as_string()).empty();
  return false;
}

// Unknown ids are skipped and duplicates removed. The intersection with the object's documents
// keeps only that object, and an object with no documents gives an empty result. Example:
// {"b2","b2","zz","t1"} on bookmarks yields one document.
Roaring documents_with_ids(const QueryIndex& index, std::string_view object,
                           const std::vector<std::string>& ids) {
  std::vector<uint32_t> docs;
  docs.reserve(ids.size());
  for (const std::string& id : ids)
    if (auto d = index.doc_id_of(object, id)) docs.push_back(*d);
  std::sort(docs.begin(), docs.end());
  docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
  Roaring r = from_sorted(docs);
  if (const Roaring* all = index.object_docs(object)) r &= *all;
  else r = Roaring();
  return r;
}

// The text goes through normalize_value_text before the lookup; when there is no posting the
// result is an empty bitmap.
Roaring tag_documents(const QueryIndex& index, std::string_view object, std::string_view text) {
  const Posting* p = index.value_docs(object, "tags", normalize_value_text(text));
  return p ? p->to_roaring() : Roaring();
}

// An empty `wanted` returns before any backlinks document is read. Each matching backlinks
// document adds one id, so duplicates can occur; documents_with_ids removes them later.
std::vector<std::string> linked_ids(const QueryIndex& index, std::string_view match_key,
                                    std::string_view output_key, const StringSet& wanted) {
  std::vector<std::string> out;
  const Roaring* links = index.object_docs("backlinks");
  if (!links || wanted.empty()) return out;
  for (uint32_t doc : *links) {
    auto view = index.document(doc);
    if (!view) continue;
    if (auto id = link_partner_id(view->fields, match_key, output_key, wanted))
      out.push_back(std::move(*id));
  }
  return out;
}

// One scan over every annotations document; FilterEvaluator builds this at most once, through
// annotated().
StringSet annotated_ids(const QueryIndex& index) {
  StringSet out;
  const Roaring* docs = index.object_docs("annotations");
  if (!docs) return out;
  for (uint32_t doc : *docs) {
    auto view = index.document(doc);
    if (!view) continue;
    if (auto id = annotation_target_id(view->fields)) out.insert(std::move(*id));
  }
  return out;
}

// The universe is copied once here; every fallback, complement and "not" is taken against this
// copy.
FilterEvaluator::FilterEvaluator(const QueryIndex& index, std::string_view object, int64_t today)
    : index_(index), object_(object), today_(today), universe_(index.object_docs_copy(object)) {}

Roaring FilterEvaluator::evaluate_tree(const Json* query) {
  if (!query) return universe_;
  const Json* root = filter_tree_root(*query);
  if (!root) return universe_;
  return evaluate_group(*root);
}

// The operator name is compared in ASCII lower case, and a non-string operator makes the node a
// leaf. A "filters" array wins; when "filters" is not an array, "filter" is used. No children
// gives the universe even for "not". "not" is the universe minus the union of its children, and
// any name other than "or" or "not" (including "xor") intersects. A null child evaluates to the
// universe, which is neutral under "and" but covers everything under "or".
Roaring FilterEvaluator::evaluate_group(const Json& node) {
  const Json* op = node.is_object() ? member(node, "operator") : nullptr;
  if (!op || !op->is_string()) return evaluate_leaf(node);
  std::string name = ascii_lower(op->get<std::string>());
  std::vector<const Json*> children;
  if (const Json* filters = member(node, "filters"); filters && filters->is_array()) {
    for (const Json& c : *filters) children.push_back(&c);
  } else if (const Json* filter = member(node, "filter")) {
    children.push_back(filter);
  }
  if (children.empty()) return universe_;
  Roaring result = evaluate_group(*children[0]);
  if (name == "or" || name == "not") {
    for (size_t i = 1; i < children.size(); ++i) result |= evaluate_group(*children[i]);
    if (name == "not") return universe_ - result;
    return result;
  }
  for (size_t i = 1; i < children.size(); ++i) result &= evaluate_group(*children[i]);
  return result;
}

// A non-object, an empty object, or a missing or non-string field gives the universe, so a
// malformed leaf never narrows an "and". The condition defaults to "is", and a missing value reads
// as null. Dispatch order matters: colour is tested on the canonical name, so imageColor_tokens
// still reaches colour_leaf. Only the exact name "tags" resolves tag names; tags_tokens falls
// through to general_leaf.
Roaring FilterEvaluator::evaluate_leaf(const Json& node) {
  if (!node.is_object() || node.empty()) return universe_;
  const Json* field_member = member(node, "field");
  if (!field_member || !field_member->is_string()) return universe_;
  const std::string& field = field_member->get_ref<const std::string&>();
  const Json* cond_member = member(node, "condition");
  std::string condition =
      cond_member && cond_member->is_string() ? cond_member->get<std::string>() : "is";
  static const Json kNull;
  const Json* value_member = member(node, "value");
  const Json& value = value_member ? *value_member : kNull;

  if (canonical_field_name(field) == "imageColor") return colour_leaf(condition, value);
  if (field == "tags") return tags_leaf(condition, value);
  if (is_derived_field(field)) return derived_leaf(field, condition, value);
  if (field == "backlinksByTargetId" || field == "forwardLinksBySourceId") return link_leaf(field, value);
  return general_leaf(field, condition, value);
}

std::optional<std::string> FilterEvaluator::tag_id_named(const std::string& normalized) {
  const Roaring* tags = index_.object_docs("tags");
  if (!tags) return std::nullopt;
  auto name_of = [&](uint32_t doc) -> std::optional<std::string> {
    auto view = index_.document(doc);
    if (!view || !view->fields.is_object()) return std::nullopt;
    auto name = view->fields.find("name");
    if (!name || !name->is_string()) return std::nullopt;
    if (normalize_value_text(name->as_string()) != normalized) return std::nullopt;
    return std::string(view->id);
  };
  // A text without a comma reaches every tag of that name through the
  // name postings; the highest document id wins, as in a map built in
  // ascending order.
  if (!normalized.empty() && normalized.find(',') == std::string::npos) {
    const Posting* p = index_.value_docs("tags", "name", normalized);
    if (!p) return std::nullopt;
    std::vector<DocId> ids = p->ids();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      if (auto id = name_of(*it)) return id;
    return std::nullopt;
  }
  // The fallback for an empty text or a text with a comma scans every tag, keeping the last match
  // in ascending document order, which is the same winner as the reverse walk above.
  std::optional<std::string> found;
  for (uint32_t doc : *tags)
    if (auto id = name_of(doc)) found = std::move(id);
  return found;
}

// Each text becomes the id of the tag with that name when one exists and is otherwise used as an
// id. The includeAllOf spellings intersect, and an empty list matches nothing. Every other
// condition unions, and the five negating names take the complement, so excludeAllOf behaves like
// excludeAnyOf. An unlisted name such as "notIn" returns the plain union.
Roaring FilterEvaluator::tags_leaf(std::string_view condition, const Json& value) {
  std::vector<std::string> texts = value_texts(value);
  for (std::string& t : texts)
    if (auto id = tag_id_named(normalize_value_text(t))) t = std::move(*id);
  if (condition == "includeAllOf" || condition == "includesAllOf") {
    if (texts.empty()) return Roaring();
    Roaring r = tag_documents(index_, object_, texts[0]);
    for (size_t i = 1; i < texts.size(); ++i) r &= tag_documents(index_, object_, texts[i]);
    return r;
  }
  Roaring u;
  for (const std::string& t : texts) u |= tag_documents(index_, object_, t);
  if (condition == "isNot" || condition == "isNotAnyOf" || condition == "doesNotInclude" ||
      condition == "excludeAnyOf" || condition == "excludeAllOf")
    return universe_ - u;
  return u;
}

// Filled on the first withAnnotation leaf and reused for the rest of this evaluator's life.
const StringSet& FilterEvaluator::annotated() {
  if (!annotated_) annotated_ = annotated_ids(index_);
  return *annotated_;
}

// The wanted truth comes from value_truth and is flipped only by notEqualTo, isNot or "false".
// Example: value "0" gives false, so the result is the universe minus the qualifying documents.
// "notIn" does not flip. hasReminder qualifies on the flag or on a non-null reminder_time,
// reminderTime or dueDate.
Roaring FilterEvaluator::derived_leaf(std::string_view field, std::string_view condition,
                                      const Json& value) {
  bool wanted = value_truth(value);
  if (condition == "notEqualTo" || condition == "isNot" || condition == "false") wanted = !wanted;
  Roaring qualifying;
  if (field == "withNotes") {
    qualifying = select(index_, universe_, [](const auto& v) { return has_note_text(v.fields); });
  } else if (field == "hasDueDate") {
    PropertyKey due("dueDate");
    qualifying = select(index_, universe_, [&](const auto& v) {
      auto d = property_value(v.fields, due);
      return d && !d->is_null();
    });
  } else if (field == "withoutTags") {
    qualifying = select(index_, universe_, [](const auto& v) { return has_no_tags(v.fields); });
  } else if (field == "hasReminder") {
    PropertyKey flag("hasReminder");
    qualifying = select(index_, universe_, [&](const auto& v) {
      return record_flag(v.fields, flag) || present_not_null(v.fields, "reminder_time") ||
             present_not_null(v.fields, "reminderTime") || present_not_null(v.fields, "dueDate");
    });
  } else if (field == "withBacklinks") {
    qualifying = select(index_, universe_, [&](const auto& v) { return index_.is_backlinked(v.id); });
  } else if (field == "withHighlights") {
    qualifying = select(index_, universe_, [&](const auto& v) { return index_.is_highlighted(v.id); });
  } else {  // withAnnotation
    const StringSet& ids = annotated();
    qualifying = select(index_, universe_, [&](const auto& v) { return ids.contains(v.id); });
  }
  return wanted ? qualifying : universe_ - qualifying;
}

// The condition is never read. Example: backlinksByTargetId "b1" finds backlinks whose targetId is
// b1, takes their sourceId b2, and returns document b2.
Roaring FilterEvaluator::link_leaf(std::string_view field, const Json& value) {
  StringSet wanted;
  for (std::string& t : value_texts(value)) wanted.insert(std::move(t));
  std::vector<std::string> ids = field == "backlinksByTargetId"
                                     ? linked_ids(index_, "targetId", "sourceId", wanted)
                                     : linked_ids(index_, "sourceId", "targetId", wanted);
  return documents_with_ids(index_, object_, ids);
}

// When no target can be read, the result is empty even under a negating condition. Documents
// without a colour never qualify, so a negated leaf includes them.
Roaring FilterEvaluator::colour_leaf(std::string_view condition, const Json& value) {
  auto target = colour_filter_value(value);
  if (!target) return Roaring();
  std::vector<uint32_t> out;
  for (uint32_t doc : universe_) {
    auto c = index_.color(doc);
    if (c && colour_matches(*target, *c)) out.push_back(doc);
  }
  Roaring qualifying = from_sorted(out);
  if (condition == "notEqualTo" || condition == "isNot" || condition == "notIn")
    return universe_ - qualifying;
  return qualifying;
}

// A leaf is evaluated per document for date fields, date parts and any condition that is not an
// equality or a negated equality. Example: title startsWith is per document, while domain isNot
// reads postings. On the postings path the values are unioned and a negated equality takes the
// complement.
Roaring FilterEvaluator::general_leaf(std::string_view field, std::string_view condition,
                                      const Json& value) {
  std::string_view canonical = canonical_field_name(field);
  Condition cond = condition_from_name(condition);
  bool per_document = is_date_field(canonical) || is_date_part_name(canonical) ||
                      !(is_equality_condition(cond) || is_negated_equality_condition(cond));
  if (per_document) {
    // Only global or content, and only when this object materializes exactly that field, mark the
    // condition as reading a materialized text member.
    bool text_member = (canonical == "global" || canonical == "content") &&
                       materialized_exactly(index_, object_, canonical);
    PreparedCondition prepared(field, condition, value, today_, text_member);
    return select(index_, universe_,
                  [&](const auto& v) { return prepared.matches(v.id, v.fields); });
  }
  Roaring u;
  auto add = [&](std::string_view postings_field, std::string_view key) {
    if (const Posting* p = index_.value_docs(object_, postings_field, key)) p->or_into(u);
  };
  // Text fields are split into tokens and each token's postings are unioned ("photo dog" gives
  // photo or dog); global reads the content postings. Other fields look up each whole normalized
  // value.
  if (is_text_field(canonical)) {
    std::string_view postings_field = canonical == "global" ? "content" : canonical;
    for (const std::string& t : value_texts(value))
      for (const std::string& w : text_tokens(t)) add(postings_field, w);
  } else {
    for (const std::string& t : value_texts(value)) add(canonical, normalize_value_text(t));
  }
  if (is_negated_equality_condition(cond)) return universe_ - u;
  return u;
}

// A one-shot evaluator, so the cached annotation set lives only for this call.
Roaring evaluate_filter_tree(const QueryIndex& index, std::string_view object, const Json* query,
                             int64_t today) {
  FilterEvaluator e(index, object, today);
  return e.evaluate_tree(query);
}

}  // namespace tavrenlok::query_engine
