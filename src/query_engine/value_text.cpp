// Texts of record values: see value_text.h.
#include "query_engine/value_text.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "query_engine/content_types.h"
#include "query_engine/record_values.h"
#include "query_engine/unicode.h"

namespace tavrenlok::query_engine {

// Splits on commas, trims each part and skips empty parts, so `"a, ,b,"` visits `"a"` then `"b"`.
void for_each_text_part(std::string_view s, FunctionRef<void(std::string_view)> visit) {
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    std::string_view part =
        unicode::trim(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
    if (!part.empty()) visit(part);
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// Null gives no text, and the same happens for objects that have none of the three keys.
void for_each_value_text(ValueRef value, FunctionRef<void(std::string_view)> visit) {
  switch (value.kind()) {
    case Kind::Bool:
      visit(value.as_bool() ? "true" : "false");
      return;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double: {
      // `number_text` keeps the writer's spelling, so Double 3.0 yields `"3.0"`, not `"3"`.
      std::string t = number_text(value);
      visit(t);
      return;
    }
    case Kind::String:
      for_each_text_part(value.as_string(), visit);
      return;
    case Kind::Array:
      for (ValueRef e : value.elements()) for_each_value_text(e, visit);
      return;
    case Kind::Object: {
      // Only the first of these keys found is used, even if it yields no text.
      for (FieldId k : {TAV_FIELD_ID("_id"), TAV_FIELD_ID("id"), TAV_FIELD_ID("value")}) {
        if (auto m = value.find(k)) {
          for_each_value_text(*m, visit);
          return;
        }
      }
      return;
    }
    default:
      return;
  }
}

std::vector<std::string> value_texts(ValueRef value) {
  std::vector<std::string> out;
  for_each_value_text(value, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

// Converts to a compact Value first so that both overloads share one walk.
std::vector<std::string> value_texts(const Json& value) {
  Value v = Value::from_json(value);
  return value_texts(v.ref());
}

namespace {

// Switching on length first means most keys are rejected without any string compare.
bool excluded_key(std::string_view k) {
  switch (k.size()) {
    case 3:
      return k == "url";
    case 4:
      return k == "note" || k == "html" || k == "text" || k == "file";
    case 5:
      return k == "title";
    case 7:
      return k == "content";
    case 11:
      return k == "description";
    default:
      return false;
  }
}

// Visits (key text, key id, value); the key id is the member's own when
// canonicalization leaves the name unchanged, else interned on the way.
using EntryVisit = FunctionRef<void(std::string_view, FieldId, ValueRef)>;

// What a member key becomes in the entries: its canonical name's id, or
// nothing for the excluded text members. Computed once per key and thread.
constexpr uint64_t kExcluded = UINT64_MAX;
// Cache entries hold the canonical id plus one, so 0 can mean "not yet computed". The cache is
// thread_local, which lets each thread fill it without locking.
uint64_t entry_key_of(FieldId key) {
  thread_local std::vector<uint64_t> cache;  // canonical id + 1; 0: not yet known
  if (key < cache.size() && cache[key] != 0) return cache[key];
  std::string_view name = FieldNames::name(key);
  uint64_t v;
  if (excluded_key(name)) {
    v = kExcluded;
  } else {
    std::string_view canonical = canonical_field_name(name);
    v = uint64_t{canonical == name ? key : FieldNames::intern(canonical)} + 1;
  }
  // Growing to at least double the size keeps resizes rare as ids rise.
  if (key >= cache.size()) cache.resize(std::max<size_t>(key + 1, cache.size() * 2), 0);
  cache[key] = v;
  return v;
}

// Only non-null scalars and arrays of at most 100 elements are visited. Null values and objects
// are skipped before the key lookup.
void visit_members(ValueRef object, EntryVisit visit) {
  for (ValueRef::Member m : object.members()) {
    switch (m.value.kind()) {
      case Kind::Bool:
      case Kind::Int:
      case Kind::Uint:
      case Kind::Double:
      case Kind::String:
        break;
      case Kind::Array:
        if (m.value.size() > 100) continue;
        break;
      default:
        continue;
    }
    uint64_t key = entry_key_of(m.key);
    if (key == kExcluded) continue;
    FieldId id = static_cast<FieldId>(key - 1);
    visit(FieldNames::name(id), id, m.value);
  }
}

// Members of `customProperties` and `properties` are visited after the top-level members, so the
// same canonical key can be visited more than once.
void visit_entries(ValueRef record, EntryVisit visit) {
  if (!record.is_object()) return;
  visit_members(record, visit);
  for (FieldId c : {TAV_FIELD_ID("customProperties"), TAV_FIELD_ID("properties")}) {
    auto o = record.find(c);
    if (o && o->is_object()) visit_members(*o, visit);
  }
  // `aiMeta` is consulted only when `aiProperties` is absent. If `aiProperties` exists but is not
  // a non-empty object, nothing more is visited.
  auto ai = record.find(TAV_FIELD_ID("aiProperties"));
  if (!ai) ai = record.find(TAV_FIELD_ID("aiMeta"));
  if (!ai || !ai->is_object() || ai->size() == 0) return;
  // The names are interned once per process instead of once per record.
  static const auto name_ids = [] {
    std::array<FieldId, AI_PROPERTY_NAMES.size()> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = FieldNames::intern(AI_PROPERTY_NAMES[i]);
    return ids;
  }();
  std::string key;
  for (size_t i = 0; i < AI_PROPERTY_NAMES.size(); ++i) {
    std::string_view name = AI_PROPERTY_NAMES[i];
    auto v = ai->find(name_ids[i]);
    if (!v) continue;
    key.assign("ai_").append(name);
    if (v->is_string()) {
      // `camel` and `arr` live only during the visit call, so visitors must copy a value they
      // keep.
      Value camel = Value::string(to_camel_case(v->as_string()));
      visit(key, FieldNames::intern(key), camel.ref());
    } else if (v->is_array()) {
      ValueBuilder b;
      b.begin_array();
      size_t n = 0;
      for (ValueRef e : v->elements()) {
        // Non-string elements are dropped. An array with no strings produces no entry.
        if (!e.is_string()) continue;
        b.string(to_camel_case(e.as_string()));
        ++n;
      }
      b.end_array();
      if (n == 0) continue;
      Value arr = b.finish();
      // The same camel-cased array is reported under `aiTags` and under `ai_<name>`.
      visit("aiTags", FieldNames::intern("aiTags"), arr.ref());
      visit(key, FieldNames::intern(key), arr.ref());
    }
  }
}

}  // namespace

void for_each_property_entry(ValueRef record,
                             FunctionRef<void(std::string_view key, ValueRef value)> visit) {
  visit_entries(record, [&](std::string_view key, FieldId, ValueRef v) { visit(key, v); });
}

void for_each_property_entry_id(ValueRef record, FunctionRef<void(FieldId key, ValueRef value)> visit) {
  visit_entries(record, [&](std::string_view, FieldId id, ValueRef v) { visit(id, v); });
}

void record_property_entries(ValueRef record, std::vector<PropertyEntry>& out) {
  for_each_property_entry(record, [&](std::string_view key, ValueRef value) {
    // `copy_of` is needed because the refs may point into temporaries built in `visit_entries`.
    out.push_back(PropertyEntry{std::string(key), Value::copy_of(value)});
  });
}

// The text is lowercased first. Tokens are runs of letters, digits, `-`, `.` and `_`, so
// `"Foo-Bar, v2.0!"` gives `"foo-bar"` and `"v2.0"`. `start` is the byte offset of the token in
// progress, or npos between tokens.
void for_each_text_token(std::string_view text, FunctionRef<void(std::string_view)> visit) {
  std::string lowered = unicode::lower(text);
  std::string_view s = lowered;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = unicode::next_code_point(s, pos);
    bool word = c == '-' || c == '.' || c == '_' || unicode::is_alphabetic(c) ||
                unicode::is_numeric(c);
    if (word) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      visit(s.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // Flushes a token that runs to the end of the text.
  if (start != std::string_view::npos) visit(s.substr(start));
}

std::vector<std::string> text_tokens(std::string_view text) {
  std::vector<std::string> out;
  for_each_text_token(text, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

// Whitespace is dropped, the first code point is lowercased, a code point after whitespace is
// uppercased, and all others are kept as they are. So `"  dark blue"` gives `"darkBlue"` and `"ABC
// def"` gives `"aBCDef"`. Leading whitespace does not set `after_space`, because `first` is still
// true.
std::string to_camel_case(std::string_view text) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  bool after_space = false;
  while (pos < text.size()) {
    char32_t c = unicode::next_code_point(text, pos);
    if (unicode::is_white_space(c)) {
      if (!first) after_space = true;
      continue;
    }
    if (first) {
      unicode::append_lower(c, out);
      first = false;
    } else if (after_space) {
      unicode::append_upper(c, out);
    } else {
      unicode::append_utf8(c, out);
    }
    after_space = false;
  }
  return out;
}

// Trims, strips any run of surrounding double quotes and lowercases, so ` "Red" ` becomes `"red"`.
// ASCII text takes a byte-wise path that avoids the Unicode lowering.
void normalized_value_text_into(std::string_view text, std::string& out) {
  std::string_view t = unicode::trim(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (unicode::is_ascii(t)) {
    out.assign(t);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  } else {
    out = unicode::lower(t);
  }
}

std::string normalized_value_text(std::string_view text) {
  std::string out;
  normalized_value_text_into(text, out);
  return out;
}

// The hex is read as sRGB, expanded to linear light, converted to XYZ relative to the D65 white
// and then to CIE Lab. For `#FFFFFF`, every channel is 1, x, y and z are each about 1, so L =
// 116·1 − 16 = 100 and a ≈ b ≈ 0. Any number of leading `#` is accepted, but exactly six hex
// digits must follow.
std::optional<Lab> hex_color_to_lab(std::string_view text) {
  std::string_view t = unicode::trim(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  double channel[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex(t[2 * i]), lo = hex(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    double c = (hi * 16 + lo) / 255.0;
    channel[i] = c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
  }
  double r = channel[0], g = channel[1], b = channel[2];
  double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) * 100.0 / 95.047;
  double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) * 100.0 / 100.0;
  double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) * 100.0 / 108.883;
  auto f = [](double v) { return v > 0.008856 ? std::cbrt(v) : 7.787 * v + 16.0 / 116.0; };
  double fx = f(x), fy = f(y), fz = f(z);
  return Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

namespace {

// RFC 6901 step: an object member by name, or an array element by index.
std::optional<ValueRef> step(std::optional<ValueRef> v, FieldId member, std::string_view token) {
  if (!v) return std::nullopt;
  if (v->is_object()) return v->find(member);
  if (v->is_array()) {
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    size_t index = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + static_cast<size_t>(c - '0');
      // Stopping once the index passes the size keeps a long digit string from overflowing
      // `index`.
      if (index > v->size()) return std::nullopt;
    }
    return v->element(index);
  }
  return std::nullopt;
}

}  // namespace

// Paths are tried in order: `file.colors[0].color`, then `file.dominantColor`,
// `assets.dominantColor` and `dominantColor`. The first path that resolves is used. If it is not a
// string, the result is nullopt and later paths are not tried.
std::optional<Lab> dominant_color_of(ValueRef record) {
  const FieldId file = TAV_FIELD_ID("file"), colors = TAV_FIELD_ID("colors"),
                zero = TAV_FIELD_ID("0"), color = TAV_FIELD_ID("color"),
                dominant = TAV_FIELD_ID("dominantColor"), assets = TAV_FIELD_ID("assets");
  std::optional<ValueRef> root = record;
  std::optional<ValueRef> found =
      step(step(step(step(root, file, "file"), colors, "colors"), zero, "0"), color, "color");
  if (!found) found = step(step(root, file, "file"), dominant, "dominantColor");
  if (!found) found = step(step(root, assets, "assets"), dominant, "dominantColor");
  if (!found) found = step(root, dominant, "dominantColor");
  if (!found || !found->is_string()) return std::nullopt;
  return hex_color_to_lab(found->as_string());
}

}  // namespace tavrenlok::query_engine
