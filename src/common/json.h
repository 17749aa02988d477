// JSON reading and writing with the rules the command channel needs.
//
// Reading is strict: invalid JSON is refused, nesting is capped, and every
// object that repeats a member is remembered so record decoders can refuse
// it (nlohmann keeps the last value silently). Writing has two forms: values
// (records, operations, payloads) with keys in ascending byte order and
// invalid UTF-8 replaced instead of throwing, and fixed-form replies whose
// members are written in their declared order (OrderedWriter).
// Thread-safety: free functions are reentrant; a Document is immutable once
// parsed and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"

namespace tavrenlok::json {

using Json = nlohmann::json;

inline constexpr int kMaxNesting = 512;

// A parsed text plus the first repeated member of every object that had one.
struct Document {
  Json value;
  std::unordered_map<const Json::object_t*, std::string> duplicates;

  // The first key that `object` repeated in the source text, or nullptr.
  const std::string* duplicate_key(const Json& object) const;
};

// Parses `text` strictly. Errors carry the parser's description.
Result<Document> parse_strict(std::string_view text);

// Plain parse without duplicate tracking (stored data, service answers).
Result<Json> parse(std::string_view text);

// A value as the reader's fault descriptions name it: `string "5"`,
// `integer `5``, `floating point `5.5``, `boolean `true``, `map`,
// `sequence`, `null`.
std::string describe_unexpected(const Json& v);

// "invalid type: <what>, expected <expected>"
std::string invalid_type(const Json& v, std::string_view expected);

// Compact text with keys in ascending byte order; never throws.
std::string write_value(const Json& v);

// Serialized JSON, ready to be sent as an answer or an event payload.
struct JsonText {
  std::string text;
  static JsonText null() { return JsonText{"null"}; }
  static JsonText of(const Json& v) { return JsonText{write_value(v)}; }
  bool operator==(const JsonText&) const = default;
};

// Writes one object member by member in the order of the calls.
class OrderedWriter {
 public:
  OrderedWriter& value(std::string_view key, const Json& v);
  OrderedWriter& raw(std::string_view key, const JsonText& v);
  OrderedWriter& raw(std::string_view key, std::string_view json_text);
  OrderedWriter& string(std::string_view key, std::string_view s);
  OrderedWriter& integer(std::string_view key, int64_t v);
  OrderedWriter& boolean(std::string_view key, bool v);
  OrderedWriter& null(std::string_view key);
  // Closes the object; the writer is left empty.
  JsonText finish();

 private:
  void key(std::string_view k);
  std::string out_ = "{";
  bool first_ = true;
};

// A JSON string literal for `s` (quotes included), invalid UTF-8 replaced.
std::string quote(std::string_view s);
// The same literal appended to `out`, for writers that build one buffer.
void append_quoted(std::string& out, std::string_view s);

}  // namespace tavrenlok::json
