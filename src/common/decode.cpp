// Typed argument and record decoding: see decode.h.
#include "common/decode.h"

#include <fmt/format.h>

#include <limits>

namespace tavrenlok::decode {

// Only a JSON string is accepted: numbers and booleans are not converted.
Result<std::string> text(const Json& v) {
  if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Signed integers are taken as they are. Unsigned ones are taken up to 9223372036854775807, so
// 9223372036854775808 fails with its value in the message. Any other kind gets the type error.
Result<int64_t> i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(u);
    return fail(fmt::format("invalid value: integer `{}`, expected i64", u));
  }
  return fail(json::invalid_type(v, "i64"));
}

// Unsigned values are checked first. For example, 4294967296 fails as above u32, and a signed -1
// fails with "integer `-1`" rather than a type error.
Result<uint32_t> u32(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(u);
    return fail(fmt::format("invalid value: integer `{}`, expected u32", u));
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= 0 && i <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
      return static_cast<uint32_t>(i);
    return fail(fmt::format("invalid value: integer `{}`, expected u32", i));
  }
  return fail(json::invalid_type(v, "u32"));
}

// The first element that is not a string fails the whole sequence, and no partial vector is
// returned.
Result<std::vector<std::string>> texts(const Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return fail(json::invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The Record keeps pointers to doc and v, so both must outlive it. Duplicate keys are reported
// through doc for this value, before any field is read.
Result<Record> Record::open(const json::Document& doc, const Json& v, std::string_view name,
                            std::initializer_list<std::string_view> fields) {
  // Only the object form: an array is as wrong a type as a string, and
  // reading it by position would give its elements names they never had.
  if (!v.is_object()) return fail(json::invalid_type(v, fmt::format("struct {}", name)));
  if (const std::string* dup = doc.duplicate_key(v))
    return fail(fmt::format("duplicate field `{}`", *dup));
  Record r;
  r.doc_ = &doc;
  r.value_ = &v;
  r.fields_.assign(fields.begin(), fields.end());
  return r;
}

// A key holding JSON null counts as present here.
const Json* Record::raw(std::string_view field, bool* present) const {
  *present = false;
  auto it = value_->find(field);
  if (it == value_->end()) return nullptr;
  *present = true;
  return &*it;
}

// Unlike raw(), this treats a null value the same as an absent key.
const Json* Record::get(std::string_view field) const {
  bool present = false;
  const Json* v = raw(field, &present);
  if (!present || v->is_null()) return nullptr;
  return v;
}

Error Record::missing(std::string_view field) {
  return Error(fmt::format("missing field `{}`", field));
}

namespace {
// Only absence yields "missing field". A present null is passed on to decode_fn, so {"url": null}
// fails the string type check instead.
template <typename T, typename F>
Result<T> required(const Record& r, std::string_view field, F decode_fn, const Json* raw_value,
                   bool present) {
  (void)r;
  if (!present) return std::unexpected(Record::missing(field));
  return decode_fn(*raw_value);
}
}  // namespace

// Each expansion defines a required accessor and an opt_ form. The opt_ form gives an empty
// optional for an absent key or a null, and a decode error for any other wrong type.
#define TAV_RECORD_ACCESSORS(Name, Type, fn)                                      \
  Result<Type> Record::Name(std::string_view field) const {                       \
    bool present = false;                                                         \
    const Json* v = raw(field, &present);                                         \
    return required<Type>(*this, field, [](const Json& j) { return fn(j); }, v,   \
                          present);                                               \
  }                                                                               \
  Result<std::optional<Type>> Record::opt_##Name(std::string_view field) const {  \
    const Json* v = get(field);                                                   \
    if (!v) return std::optional<Type>();                                         \
    auto r = fn(*v);                                                              \
    if (!r) return std::unexpected(r.error());                                    \
    return std::optional<Type>(std::move(*r));                                    \
  }

TAV_RECORD_ACCESSORS(text, std::string, decode::text)
TAV_RECORD_ACCESSORS(boolean, bool, decode::boolean)
TAV_RECORD_ACCESSORS(i64, int64_t, decode::i64)
TAV_RECORD_ACCESSORS(u32, uint32_t, decode::u32)
TAV_RECORD_ACCESSORS(texts, std::vector<std::string>, decode::texts)

#undef TAV_RECORD_ACCESSORS

Result<Json> Record::value(std::string_view field) const {
  // A present null comes back as a JSON null value, not as missing.
  bool present = false;
  const Json* v = raw(field, &present);
  if (!present) return std::unexpected(missing(field));
  return *v;
}

// An absent key and a null both give nullopt, so the two cannot be told apart here.
std::optional<Json> Record::opt_value(std::string_view field) const {
  const Json* v = get(field);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace tavrenlok::decode
