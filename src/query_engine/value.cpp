// Compact JSON values: see value.h.
//
// Word layout (low 4 bits are the tag):
//   null, false, true            1 word
//   int, uint, double            tag word + payload word
//   string                       bits 4..31 length (kLongString: length in the
//                                next word), bits 32..63 offset of the bytes
//   array, object                bits 4..63 element/member count, then a word
//                                with the number of content words
//   key (inside objects)         bits 32..63 FieldId, followed by the value
#include "query_engine/value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tavrenlok::query_engine {

using namespace value_detail;

namespace value_detail {

// The number of words a value occupies from its tag word on, used to step over values: two for
// numbers, one or two for strings depending on the kLongString sentinel, and for containers the
// two header words plus the stored content word count.
size_t value_words(const uint64_t* w) {
  switch (tag_of(*w)) {
    case kInt:
    case kUint:
    case kDouble:
      return 2;
    case kString:
      return ((*w >> 4) & kLongString) == kLongString ? 2 : 1;
    case kArray:
    case kObject:
      return 2 + w[1];
    default:
      return 1;
  }
}

}  // namespace value_detail

namespace {
// A readable null word, so a default ValueRef needs no allocation; its string pointer is never
// read because null has no string.
const uint64_t kNullWord = kNull;
}

// ---------------------------------------------------------------- ValueRef

ValueRef::ValueRef() : w_(&kNullWord), s_(nullptr) {}

// Any tag not listed, kNull included, reads as Null.
Kind ValueRef::kind() const {
  switch (tag_of(*w_)) {
    case kFalse:
    case kTrue:
      return Kind::Bool;
    case kInt:
      return Kind::Int;
    case kUint:
      return Kind::Uint;
    case kDouble:
      return Kind::Double;
    case kString:
      return Kind::String;
    case kArray:
      return Kind::Array;
    case kObject:
      return Kind::Object;
    default:
      return Kind::Null;
  }
}

bool ValueRef::is_bool() const {
  Tag t = tag_of(*w_);
  return t == kFalse || t == kTrue;
}
bool ValueRef::is_number() const {
  Tag t = tag_of(*w_);
  return t == kInt || t == kUint || t == kDouble;
}
bool ValueRef::is_integer() const {
  Tag t = tag_of(*w_);
  return t == kInt || t == kUint;
}
// Only kTrue gives true. The accessors below read the payload word without checking the tag, so
// callers check the kind first.
bool ValueRef::as_bool() const { return tag_of(*w_) == kTrue; }
int64_t ValueRef::as_int() const { return std::bit_cast<int64_t>(w_[1]); }
uint64_t ValueRef::as_uint() const { return w_[1]; }
// Integers are converted; anything that is not a number reads as 0.0.
double ValueRef::as_double() const {
  switch (tag_of(*w_)) {
    case kInt:
      return static_cast<double>(std::bit_cast<int64_t>(w_[1]));
    case kUint:
      return static_cast<double>(w_[1]);
    case kDouble:
      return std::bit_cast<double>(w_[1]);
    default:
      return 0.0;
  }
}
// The high 32 bits are the offset into the string area: a word with length 5 and offset 12 views
// the 5 bytes at s_ + 12.
std::string_view ValueRef::as_string() const {
  uint64_t len = (*w_ >> 4) & kLongString;
  if (len == kLongString) len = w_[1];
  return std::string_view(s_ + (*w_ >> 32), len);
}
// The count lives in bits 4 and up of the header; scalars report 0.
size_t ValueRef::size() const {
  Tag t = tag_of(*w_);
  return (t == kArray || t == kObject) ? static_cast<size_t>(*w_ >> 4) : 0;
}

// Content starts two words after the header and ends after the stored number of content words.
ValueRef::Range<ValueRef::ElementIterator> ValueRef::elements() const {
  if (!is_array()) return {};
  return {ElementIterator(w_ + 2, s_), ElementIterator(w_ + 2 + w_[1], s_)};
}

ValueRef::Range<ValueRef::MemberIterator> ValueRef::members() const {
  if (!is_object()) return {};
  return {MemberIterator(w_ + 2, s_), MemberIterator(w_ + 2 + w_[1], s_)};
}

// Linear scan: each member is a key word followed by its value, so the step is 1 + value_words of
// the value.
std::optional<ValueRef> ValueRef::find(FieldId key) const {
  if (!is_object()) return std::nullopt;
  const uint64_t* w = w_ + 2;
  const uint64_t* end = w + w_[1];
  while (w < end) {
    if ((*w >> 32) == key) return ValueRef(w + 1, s_);
    w += 1 + value_words(w + 1);
  }
  return std::nullopt;
}

// An empty object returns early without a name lookup; a name with no FieldId cannot be a key of
// any stored object.
std::optional<ValueRef> ValueRef::find(std::string_view key) const {
  if (!is_object() || w_[1] == 0) return std::nullopt;
  auto id = FieldNames::find(key);
  if (!id) return std::nullopt;
  return find(*id);
}

// Walks the preceding elements one by one, so the cost grows with the index.
std::optional<ValueRef> ValueRef::element(size_t index) const {
  if (!is_array() || index >= size()) return std::nullopt;
  const uint64_t* w = w_ + 2;
  for (size_t i = 0; i < index; ++i) w += value_words(w);
  return ValueRef(w, s_);
}

Json ValueRef::to_json() const {
  switch (tag_of(*w_)) {
    case kFalse:
      return Json(false);
    case kTrue:
      return Json(true);
    case kInt:
      return Json(as_int());
    case kUint:
      return Json(as_uint());
    case kDouble:
      return Json(std::bit_cast<double>(w_[1]));
    case kString:
      return Json(std::string(as_string()));
    case kArray: {
      Json a = Json::array();
      for (ValueRef e : elements()) a.push_back(e.to_json());
      return a;
    }
    case kObject: {
      Json o = Json::object();
      for (Member m : members()) o.emplace(std::string(m.name()), m.value.to_json());
      return o;
    }
    default:
      return Json(nullptr);
  }
}

std::string ValueRef::write() const { return json::write_value(to_json()); }

// Tags must match, so Int 1 and Double 1.0 differ; numbers compare by payload bits. Objects
// compare member by member in stored order, which end_object keeps sorted and free of duplicate
// keys. Null and the booleans are equal once tags match.
bool ValueRef::operator==(const ValueRef& o) const {
  Tag t = tag_of(*w_);
  if (t != tag_of(*o.w_)) return false;
  switch (t) {
    case kInt:
    case kUint:
    case kDouble:
      return w_[1] == o.w_[1];
    case kString:
      return as_string() == o.as_string();
    case kArray: {
      if (size() != o.size()) return false;
      auto a = elements(), b = o.elements();
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (!(*i == *j)) return false;
      return true;
    }
    case kObject: {
      if (size() != o.size()) return false;
      auto a = members(), b = o.members();
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if ((*i).key != (*j).key || !((*i).value == (*j).value)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// Anything that is not a number gives an empty string.
std::string number_text(ValueRef v) {
  switch (v.kind()) {
    case Kind::Int:
      return std::to_string(v.as_int());
    case Kind::Uint:
      return std::to_string(v.as_uint());
    case Kind::Double:
      return json::write_value(Json(v.as_double()));
    default:
      return std::string();
  }
}

// ------------------------------------------------------------------- Value

Value::Value(const Value& o) : nwords_(o.nwords_), words_total_(o.words_total_) {
  // Words and strings share one block and string offsets are relative to it, so a plain copy of
  // the block stays valid.
  if (o.data_) {
    data_ = new uint64_t[words_total_];
    std::memcpy(data_, o.data_, words_total_ * sizeof(uint64_t));
  }
}

// Copying first and then moving means a failed allocation leaves *this unchanged.
Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Value::Value(Value&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      nwords_(std::exchange(o.nwords_, 0)),
      words_total_(std::exchange(o.words_total_, 0)) {}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // The old block is freed before taking over the other's.
    delete[] data_;
    data_ = std::exchange(o.data_, nullptr);
    nwords_ = std::exchange(o.nwords_, 0);
    words_total_ = std::exchange(o.words_total_, 0);
  }
  return *this;
}

Value::~Value() { delete[] data_; }

ValueRef Value::ref() const {
  if (!data_) return ValueRef();
  // The string area starts right after the nwords_ value words.
  return ValueRef(data_, reinterpret_cast<const char*>(data_ + nwords_));
}

namespace {
// Reused by set_members on each thread, so its buffers persist between calls; finish clears it
// each time.
ValueBuilder& local_builder() {
  thread_local ValueBuilder b;
  return b;
}
}  // namespace

Value Value::from_json(const Json& j) {
  ValueBuilder b;
  b.json(j);
  return b.finish();
}

Value Value::copy_of(ValueRef v) {
  ValueBuilder b;
  b.value(v);
  return b.finish();
}

Value Value::string(std::string_view s) {
  ValueBuilder b;
  b.string(s);
  return b.finish();
}

Value Value::boolean(bool v) {
  ValueBuilder b;
  b.boolean(v);
  return b.finish();
}

Value Value::integer(int64_t i) {
  ValueBuilder b;
  b.integer(i);
  return b.finish();
}

Value Value::number(double d) {
  ValueBuilder b;
  b.number(d);
  return b.finish();
}

Value Value::empty_object() {
  ValueBuilder b;
  b.begin_object();
  b.end_object();
  return b.finish();
}

Value Value::empty_array() {
  ValueBuilder b;
  b.begin_array();
  b.end_array();
  return b.finish();
}

bool Value::set_member(FieldId key, ValueRef v) {
  std::pair<FieldId, ValueRef> one{key, v};
  return set_members(std::span<const std::pair<FieldId, ValueRef>>(&one, 1));
}

// Returns false when the value is not an object. Otherwise either overwrites scalars in place or
// rebuilds the whole object.
bool Value::set_members(std::span<const std::pair<FieldId, ValueRef>> changes) {
  ValueRef self = ref();
  if (!self.is_object()) return false;
  auto fixed_width = [](Tag t) -> size_t {
    switch (t) {
      case kNull:
      case kFalse:
      case kTrue:
        return 1;
      case kInt:
      case kUint:
      case kDouble:
        return 2;
      default:
        return 0;
    }
  };
  // A scalar replacing a scalar of the same width is written in place.
  bool all_in_place = true;
  // In place only if every change hits an existing member and old and new are scalars of equal
  // width: true to false (1 word) or int to double (2 words) qualifies; a string or a new key
  // forces a rebuild.
  for (const auto& [key, v] : changes) {
    auto old = self.find(key);
    size_t ow = old ? fixed_width(tag_of(*old->words())) : 0;
    if (ow == 0 || ow != fixed_width(tag_of(*v.words()))) {
      all_in_place = false;
      break;
    }
  }
  if (all_in_place) {
    for (const auto& [key, v] : changes) {
      // The block belongs to this Value, so the const words of the ValueRef may be written.
      uint64_t* dst = const_cast<uint64_t*>(self.find(key)->words());
      std::memcpy(dst, v.words(), fixed_width(tag_of(*v.words())) * sizeof(uint64_t));
    }
    return true;
  }
  // Merge the changes (in key order) with the members (already in order).
  std::pair<FieldId, ValueRef> sorted[8];
  std::vector<std::pair<FieldId, ValueRef>> many;
  std::span<std::pair<FieldId, ValueRef>> order;
  if (changes.size() <= 8) {
    std::copy(changes.begin(), changes.end(), sorted);
    order = std::span(sorted, changes.size());
  } else {
    many.assign(changes.begin(), changes.end());
    order = many;
  }
  // Members are stored ordered by field name, so sorting the changes the same way allows a single
  // merge pass.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return FieldNames::name(a.first) < FieldNames::name(b.first);
  });
  ValueBuilder& b = local_builder();
  b.clear();
  b.begin_object();
  size_t next = 0;
  for (ValueRef::Member m : self.members()) {
    std::string_view name = m.name();
    // Changes whose names come before the current member are new members and are inserted ahead of
    // it.
    while (next < order.size() && FieldNames::name(order[next].first) < name) {
      b.key(order[next].first);
      b.value(order[next].second);
      ++next;
    }
    // A change with the member's key replaces its value.
    if (next < order.size() && order[next].first == m.key) {
      b.key(m.key);
      b.value(order[next].second);
      ++next;
      continue;
    }
    b.key(m.key);
    b.value(m.value);
  }
  // Changes named after the last member are appended.
  for (; next < order.size(); ++next) {
    b.key(order[next].first);
    b.value(order[next].second);
  }
  // The merge already produced name order, so sorting and deduplication are skipped.
  b.end_object_in_order();
  *this = b.finish();
  return true;
}

// ------------------------------------------------------------ ValueBuilder

void ValueBuilder::clear() {
  words_.clear();
  strings_.clear();
  stack_.clear();
}

// Counts the new value in the innermost open container; a top-level value has none.
void ValueBuilder::bump() {
  if (!stack_.empty()) ++stack_.back().count;
}

void ValueBuilder::null() {
  bump();
  words_.push_back(kNull);
}

void ValueBuilder::boolean(bool b) {
  bump();
  words_.push_back(b ? kTrue : kFalse);
}

void ValueBuilder::integer(int64_t i) {
  bump();
  words_.push_back(kInt);
  words_.push_back(std::bit_cast<uint64_t>(i));
}

void ValueBuilder::uinteger(uint64_t u) {
  // Values that fit in int64 are stored as kInt, so equal numbers have one form and compare equal;
  // only values above INT64_MAX use kUint.
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    integer(static_cast<int64_t>(u));
    return;
  }
  bump();
  words_.push_back(kUint);
  words_.push_back(u);
}

void ValueBuilder::number(double d) {
  bump();
  words_.push_back(kDouble);
  words_.push_back(std::bit_cast<uint64_t>(d));
}

// The offset gets 32 bits in the tag word, hence the cap on total string bytes. Lengths below
// kLongString fit in bits 4..31; longer ones store the sentinel and put the length in a second
// word. Does not bump; its callers decide.
void ValueBuilder::push_string(std::string_view s) {
  uint64_t offset = strings_.size();
  if (offset + s.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("value too large");
  strings_.append(s);
  if (s.size() < kLongString) {
    words_.push_back(kString | (uint64_t{s.size()} << 4) | (offset << 32));
  } else {
    words_.push_back(kString | (kLongString << 4) | (offset << 32));
    words_.push_back(s.size());
  }
}

void ValueBuilder::string(std::string_view s) {
  bump();
  push_string(s);
}

void ValueBuilder::begin_array() {
  bump();
  // Reserves the header and content-count words and records their position; end_array patches
  // both.
  stack_.push_back(Open{words_.size(), 0});
  words_.push_back(kArray);
  words_.push_back(0);
}

void ValueBuilder::end_array() {
  Open o = stack_.back();
  stack_.pop_back();
  words_[o.header] = kArray | (o.count << 4);
  // Content words are everything written after the two header words.
  words_[o.header + 1] = words_.size() - o.header - 2;
}

void ValueBuilder::begin_object() {
  bump();
  stack_.push_back(Open{words_.size(), 0});
  words_.push_back(kObject);
  words_.push_back(0);
}

void ValueBuilder::key(FieldId id) {
  // The member's value will bump the count; the key itself does not.
  words_.push_back(kKey | (uint64_t{id} << 32));
}

// Splits the content into key-plus-value spans. If names already rise strictly it leaves them
// alone; otherwise it stable-sorts by name and keeps the last of equal keys: b, a, b2 becomes a,
// b2 with count 2.
void ValueBuilder::sort_members(size_t begin, size_t end, uint64_t* count) {
  spans_.clear();
  for (size_t w = begin; w < end;) {
    size_t n = 1 + value_words(&words_[w + 1]);
    spans_.push_back(Span{static_cast<FieldId>(words_[w] >> 32), w, n});
    w += n;
  }
  bool ordered = true;
  for (size_t i = 1; i < spans_.size(); ++i) {
    // An equal key or a name not above the previous one means a sort is needed.
    if (spans_[i - 1].key == spans_[i].key ||
        FieldNames::name(spans_[i - 1].key) >= FieldNames::name(spans_[i].key)) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;
  std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) {
    return a.key != b.key && FieldNames::name(a.key) < FieldNames::name(b.key);
  });
  scratch_.clear();
  uint64_t kept = 0;
  for (size_t i = 0; i < spans_.size(); ++i) {
    // Among equal keys (adjacent after the stable sort) the last one wins.
    if (i + 1 < spans_.size() && spans_[i + 1].key == spans_[i].key) continue;
    scratch_.insert(scratch_.end(), words_.begin() + spans_[i].begin,
                    words_.begin() + spans_[i].begin + spans_[i].words);
    ++kept;
  }
  // Replaces the content with the sorted, deduplicated spans.
  words_.resize(begin);
  words_.insert(words_.end(), scratch_.begin(), scratch_.end());
  *count = kept;
}

void ValueBuilder::end_object() {
  Open o = stack_.back();
  stack_.pop_back();
  size_t begin = o.header + 2;
  uint64_t count = o.count;
  sort_members(begin, words_.size(), &count);
  words_[o.header] = kObject | (count << 4);
  // Content words are recomputed after deduplication may have shrunk them.
  words_[o.header + 1] = words_.size() - begin;
}

// For callers that already wrote members sorted and unique.
void ValueBuilder::end_object_in_order() {
  Open o = stack_.back();
  stack_.pop_back();
  words_[o.header] = kObject | (o.count << 4);
  words_[o.header + 1] = words_.size() - o.header - 2;
}

// Strings are pushed again because their offsets point into the source's string area; containers
// are walked so nested strings are moved too. The copied header keeps the count; nested copies do
// not bump it. Key words of objects are copied as they stand.
void ValueBuilder::copy(const uint64_t* w, const char* s) {
  switch (tag_of(*w)) {
    case kString:
      push_string(ValueRef(w, s).as_string());
      return;
    case kArray:
    case kObject: {
      bool object = tag_of(*w) == kObject;
      size_t header = words_.size();
      words_.push_back(w[0]);
      words_.push_back(0);
      const uint64_t* p = w + 2;
      const uint64_t* end = p + w[1];
      while (p < end) {
        if (object) words_.push_back(*p++);
        copy(p, s);
        p += value_words(p);
      }
      // Content words are recomputed from what was actually written.
      words_[header + 1] = words_.size() - header - 2;
      return;
    }
    default: {
      size_t n = value_words(w);
      words_.insert(words_.end(), w, w + n);
      return;
    }
  }
}

void ValueBuilder::value(ValueRef v) {
  bump();
  copy(v.words(), v.strings());
}

void ValueBuilder::json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      boolean(j.get<bool>());
      return;
    case Json::value_t::number_integer:
      integer(j.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      uinteger(j.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      number(j.get<double>());
      return;
    case Json::value_t::string:
      string(j.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
      begin_array();
      for (const Json& e : j) json(e);
      end_array();
      return;
    case Json::value_t::object:
      begin_object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        key(std::string_view(it.key()));
        json(it.value());
      }
      // end_object sorts the members, so the JSON member order does not matter.
      end_object();
      return;
    // Any other JSON type becomes null.
    default:
      null();
      return;
  }
}

// Packs the value words and then the strings into one block, padded to whole words; for 13 string
// bytes two words are added. The last word is zeroed first so padding bytes are zero. Clearing
// leaves the builder ready for reuse.
Value ValueBuilder::finish() {
  Value v;
  size_t string_words = (strings_.size() + 7) / 8;
  size_t total = words_.size() + string_words;
  // nwords_ and words_total_ are 32-bit, so larger totals are refused.
  if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("value too large");
  v.data_ = new uint64_t[total];
  std::memcpy(v.data_, words_.data(), words_.size() * sizeof(uint64_t));
  if (string_words) {
    v.data_[total - 1] = 0;
    std::memcpy(v.data_ + words_.size(), strings_.data(), strings_.size());
  }
  v.nwords_ = static_cast<uint32_t>(words_.size());
  v.words_total_ = static_cast<uint32_t>(total);
  clear();
  return v;
}

}  // namespace tavrenlok::query_engine
