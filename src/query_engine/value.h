// Compact JSON values for the query index.
//
// A library of 100k records cannot keep one nlohmann tree per document
// (about 3 KB each), so the index stores every document's fields as one
// flat block: 64-bit words describing the values, followed by the bytes of
// their strings. Object keys are interned FieldIds and members are kept in
// ascending byte order of their key texts, so iteration already follows
// the order the record readers need; a repeated key keeps its last value.
//
// `Value` owns a block, `ValueRef` is a cheap view into one (valid while
// the Value lives and is not changed), `ValueBuilder` writes blocks and
// `parse_value` reads JSON text into one (simdjson, with the strict reader's
// error text on failure). Numbers keep the JSON reader's kinds: integers
// that fit i64 are Int, larger non-negative ones Uint, everything else
// Double.
//
// Thread-safety: a Value is a plain value (no sharing); const access from
// several threads is safe. A ValueBuilder or ValueParser belongs to one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "query_engine/field_names.h"

namespace simdjson::dom {
class element;
class parser;
}  // namespace simdjson::dom

namespace tavrenlok::query_engine {

using json::Json;

enum class Kind : uint8_t { Null, Bool, Int, Uint, Double, String, Array, Object };

namespace value_detail {
enum Tag : uint64_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kUint = 4,
  kDouble = 5,
  kString = 6,
  kArray = 7,
  kObject = 8,
  kKey = 9,
};
inline constexpr uint64_t kTagMask = 0xF;
inline constexpr uint64_t kLongString = (uint64_t{1} << 28) - 1;
inline Tag tag_of(uint64_t w) { return static_cast<Tag>(w & kTagMask); }
// Words taken by the value whose first word is at `w`.
size_t value_words(const uint64_t* w);
}  // namespace value_detail

class ValueRef {
 public:
  ValueRef();  // a null value
  ValueRef(const uint64_t* words, const char* strings) : w_(words), s_(strings) {}

  Kind kind() const;
  bool is_null() const { return value_detail::tag_of(*w_) == value_detail::kNull; }
  bool is_bool() const;
  bool is_number() const;
  bool is_integer() const;  // Int or Uint
  bool is_string() const { return value_detail::tag_of(*w_) == value_detail::kString; }
  bool is_array() const { return value_detail::tag_of(*w_) == value_detail::kArray; }
  bool is_object() const { return value_detail::tag_of(*w_) == value_detail::kObject; }

  bool as_bool() const;        // Bool only
  int64_t as_int() const;      // Int only
  uint64_t as_uint() const;    // Uint only
  double as_double() const;    // any number, converted
  std::string_view as_string() const;  // String only
  // Elements of an array, members of an object, 0 for anything else.
  size_t size() const;

  class ElementIterator;
  struct Member;
  class MemberIterator;

  template <typename It>
  struct Range {
    It b, e;
    It begin() const { return b; }
    It end() const { return e; }
    bool empty() const { return b == e; }
  };

  // Empty ranges for values of other kinds.
  Range<ElementIterator> elements() const;
  Range<MemberIterator> members() const;  // ascending byte order of keys

  std::optional<ValueRef> find(FieldId key) const;
  std::optional<ValueRef> find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).has_value(); }
  std::optional<ValueRef> element(size_t index) const;

  Json to_json() const;
  // Compact JSON text, keys in ascending byte order (as json::write_value).
  std::string write() const;

  // Same kind and contents (Int 1 and Double 1.0 differ).
  bool operator==(const ValueRef& o) const;

  const uint64_t* words() const { return w_; }
  const char* strings() const { return s_; }

 private:
  const uint64_t* w_;
  const char* s_;
};

class ValueRef::ElementIterator {
 public:
  using value_type = ValueRef;
  using difference_type = std::ptrdiff_t;
  ElementIterator() = default;
  ElementIterator(const uint64_t* w, const char* s) : w_(w), s_(s) {}
  ValueRef operator*() const { return ValueRef(w_, s_); }
  ElementIterator& operator++() {
    w_ += value_detail::value_words(w_);
    return *this;
  }
  ElementIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const ElementIterator& o) const { return w_ == o.w_; }

 private:
  const uint64_t* w_ = nullptr;
  const char* s_ = nullptr;
};

struct ValueRef::Member {
  FieldId key;
  ValueRef value;
  std::string_view name() const { return FieldNames::name(key); }
};

class ValueRef::MemberIterator {
 public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  MemberIterator() = default;
  MemberIterator(const uint64_t* w, const char* s) : w_(w), s_(s) {}
  Member operator*() const { return Member{static_cast<FieldId>(*w_ >> 32), ValueRef(w_ + 1, s_)}; }
  MemberIterator& operator++() {
    w_ += 1 + value_detail::value_words(w_ + 1);
    return *this;
  }
  MemberIterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const MemberIterator& o) const { return w_ == o.w_; }

 private:
  const uint64_t* w_ = nullptr;
  const char* s_ = nullptr;
};


// A scalar value held in place (no allocation), for passing as a ValueRef.
class Scalar {
 public:
  static Scalar null() { return Scalar(value_detail::kNull, 0); }
  static Scalar boolean(bool b) { return Scalar(b ? value_detail::kTrue : value_detail::kFalse, 0); }
  static Scalar integer(int64_t i) {
    return Scalar(value_detail::kInt, static_cast<uint64_t>(i));
  }
  ValueRef ref() const { return ValueRef(words_, nullptr); }

 private:
  Scalar(uint64_t tag, uint64_t payload) : words_{tag, payload} {}
  uint64_t words_[2];
};

class Value {
 public:
  Value() = default;  // null
  Value(const Value& o);
  Value& operator=(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value();

  static Value from_json(const Json& j);
  static Value copy_of(ValueRef v);
  static Value string(std::string_view s);
  static Value boolean(bool b);
  static Value integer(int64_t i);
  static Value number(double d);
  static Value empty_object();
  static Value empty_array();

  ValueRef ref() const;
  operator ValueRef() const { return ref(); }  // NOLINT: a view of this value
  Json to_json() const { return ref().to_json(); }
  std::string write() const { return ref().write(); }

  // Sets member `key` of an object (replacing an earlier value); false and
  // no change when this value is not an object. A scalar replacing a scalar
  // of the same width is written in place.
  bool set_member(FieldId key, ValueRef v);
  bool set_member(std::string_view key, ValueRef v) { return set_member(FieldNames::intern(key), v); }
  // Several members at once (distinct keys): at most one rebuild.
  bool set_members(std::span<const std::pair<FieldId, ValueRef>> members);

  // Bytes held on the heap by this value.
  size_t heap_bytes() const { return words_total_ * sizeof(uint64_t); }

  bool operator==(const Value& o) const { return ref() == o.ref(); }
  bool operator==(const ValueRef& o) const { return ref() == o; }

 private:
  friend class ValueBuilder;
  uint64_t* data_ = nullptr;  // nwords_ value words, then string bytes
  uint32_t nwords_ = 0;
  uint32_t words_total_ = 0;
};

// Writes one value (a root), depth first. Containers opened with begin_*
// are closed with end_*; inside an object every value follows a key().
class ValueBuilder {
 public:
  void null();
  void boolean(bool b);
  void integer(int64_t i);
  void uinteger(uint64_t u);  // values that fit i64 become Int
  void number(double d);
  void string(std::string_view s);
  void begin_array();
  void end_array();
  void begin_object();
  void key(FieldId id);
  void key(std::string_view name) { key(FieldNames::intern(name)); }
  void end_object();
  // For members known to be written in ascending byte order of their keys,
  // without repeats: skips the ordering check.
  void end_object_in_order();
  // Deep copy of `v` as the next value.
  void value(ValueRef v);
  void json(const Json& j);
  void simdjson_element(const simdjson::dom::element& e);

  // The finished root value; the builder is empty again afterwards.
  Value finish();
  // A view of the finished root without copying it out; valid until the
  // builder is next changed.
  ValueRef view() const { return ValueRef(words_.data(), strings_.data()); }
  void clear();

 private:
  struct Open {
    size_t header;
    uint64_t count;
  };
  void push_string(std::string_view s);
  void copy(const uint64_t* w, const char* s);
  void bump();
  void sort_members(size_t begin, size_t end, uint64_t* count);

  std::vector<uint64_t> words_;
  std::string strings_;
  std::vector<Open> stack_;
  struct Span {
    FieldId key;
    size_t begin;
    size_t words;
  };
  std::vector<Span> spans_;
  std::vector<uint64_t> scratch_;
};

// Reads JSON text into Values with one reusable simdjson parser. Input is
// held to the same rules as the strict reader (nesting at most
// json::kMaxNesting); on failure the error is the strict reader's text.
class ValueParser {
 public:
  ValueParser();
  ~ValueParser();
  ValueParser(const ValueParser&) = delete;
  ValueParser& operator=(const ValueParser&) = delete;

  Result<Value> parse(std::string_view text);
  // Like parse, but an object root keeps only the members whose keys are in
  // `keys` (`ids` their FieldIds, in the same order; other roots are kept
  // whole). Values are unchanged: a reader that only looks at these members
  // sees the same as on the full value. The result views the parser's own
  // buffer: valid until the next call.
  Result<ValueRef> parse_members(std::string_view text, std::span<const std::string_view> keys,
                                 std::span<const FieldId> ids);

 private:
  Status fallback(std::string_view text, std::span<const std::string_view>* keys);
  const simdjson::dom::element* parse_root(std::string_view text);
  simdjson::dom::parser* parser_;
  simdjson::dom::element* root_;
  std::vector<char> padded_;
  ValueBuilder builder_;
};

// parse() on a parser owned by the calling thread.
Result<Value> parse_value(std::string_view text);

// The JSON writer's text of a number value (integers in decimal, floats as
// the writer prints them, e.g. 3.0 and 1e+21).
std::string number_text(ValueRef v);

}  // namespace tavrenlok::query_engine
