// Typed decoding of command arguments and request records.
//
// Every function answers the reader's description of the fault (for
// example "invalid type: string \"5\", expected i64" or "missing field
// `type`"); the dispatcher wraps it in its "invalid args" text. A record is
// an object (members by name, unknown members ignored, a repeated member
// refused); any other value, an array too, is an "invalid type".
// A JSON null and a missing member both mean "absent" for optional members.
// Thread-safety: stateless; a Record borrows its Document and value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::decode {

using json::Json;

Result<std::string> text(const Json& v);
Result<bool> boolean(const Json& v);
Result<int64_t> i64(const Json& v);
Result<uint32_t> u32(const Json& v);
Result<std::vector<std::string>> texts(const Json& v);

class Record {
 public:
  // `name` is the record's type name, used in descriptions; `fields` are the
  // declared members in order. Only an object is a record.
  static Result<Record> open(const json::Document& doc, const Json& v, std::string_view name,
                             std::initializer_list<std::string_view> fields);

  // The member's value, or nullptr when absent or null.
  const Json* get(std::string_view field) const;
  bool has(std::string_view field) const { return get(field) != nullptr; }
  const json::Document& document() const { return *doc_; }

  Result<std::string> text(std::string_view field) const;
  Result<std::optional<std::string>> opt_text(std::string_view field) const;
  Result<bool> boolean(std::string_view field) const;
  Result<std::optional<bool>> opt_boolean(std::string_view field) const;
  Result<int64_t> i64(std::string_view field) const;
  Result<std::optional<int64_t>> opt_i64(std::string_view field) const;
  Result<uint32_t> u32(std::string_view field) const;
  Result<std::optional<uint32_t>> opt_u32(std::string_view field) const;
  Result<std::vector<std::string>> texts(std::string_view field) const;
  Result<std::optional<std::vector<std::string>>> opt_texts(std::string_view field) const;
  // Any JSON value; a required member present as null is the null value.
  Result<Json> value(std::string_view field) const;
  std::optional<Json> opt_value(std::string_view field) const;

  // "missing field `name`"
  static Error missing(std::string_view field);

 private:
  const Json* raw(std::string_view field, bool* present) const;

  const json::Document* doc_ = nullptr;
  const Json* value_ = nullptr;
  std::vector<std::string_view> fields_;
};

}  // namespace tavrenlok::decode
