// Reading JSON text into compact values: simdjson's DOM walked into a
// ValueBuilder, with the strict reader deciding (and naming the fault)
// whenever simdjson refuses a text. See value.h.
#include <simdjson.h>

#include <algorithm>
#include <cstring>

#include "query_engine/value.h"

namespace tavrenlok::query_engine {

void ValueBuilder::simdjson_element(const simdjson::dom::element& e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY:
      begin_array();
      for (simdjson::dom::element c : simdjson::dom::array(e)) simdjson_element(c);
      end_array();
      return;
    case element_type::OBJECT:
      begin_object();
      for (simdjson::dom::key_value_pair kv : simdjson::dom::object(e)) {
        key(kv.key);
        simdjson_element(kv.value);
      }
      end_object();
      return;
    case element_type::INT64:
      integer(int64_t(e));
      return;
    case element_type::UINT64:
      uinteger(uint64_t(e));
      return;
    case element_type::DOUBLE:
      number(double(e));
      return;
    case element_type::STRING:
      string(std::string_view(e));
      return;
    case element_type::BOOL:
      boolean(bool(e));
      return;
    default:
      null();
      return;
  }
}

// ------------------------------------------------------------- ValueParser

ValueParser::ValueParser()
    : parser_(new simdjson::dom::parser()), root_(new simdjson::dom::element()) {}
ValueParser::~ValueParser() {
  delete root_;
  delete parser_;
}

Status ValueParser::fallback(std::string_view text, std::span<const std::string_view>* keys) {
  // simdjson refused the text (or a limit of it differs from the reader's):
  // the strict reader decides, and its error text is the one reported.
  auto j = json::parse(text);
  if (!j) return std::unexpected(j.error());
  builder_.clear();
  if (keys && j->is_object()) {
    builder_.begin_object();
    for (auto it = j->begin(); it != j->end(); ++it) {
      bool wanted = false;
      for (std::string_view k : *keys) wanted = wanted || k == it.key();
      if (!wanted) continue;
      builder_.key(std::string_view(it.key()));
      builder_.json(it.value());
    }
    builder_.end_object();
  } else {
    builder_.json(*j);
  }
  return {};
}

const simdjson::dom::element* ValueParser::parse_root(std::string_view text) {
  if (parser_->max_depth() != static_cast<size_t>(json::kMaxNesting) ||
      parser_->capacity() < text.size()) {
    if (parser_->allocate(std::max<size_t>(text.size(), 4096), json::kMaxNesting)) return nullptr;
  }
  // simdjson reads up to SIMDJSON_PADDING bytes past the end: parse from a
  // padded copy kept between calls instead of letting it allocate one.
  if (padded_.size() < text.size() + simdjson::SIMDJSON_PADDING)
    padded_.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(padded_.data(), text.data(), text.size());
  std::memset(padded_.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  if (parser_->parse(padded_.data(), text.size(), false).get(*root_)) return nullptr;
  return root_;
}

Result<Value> ValueParser::parse(std::string_view text) {
  const simdjson::dom::element* root = parse_root(text);
  if (!root) {
    TAV_TRY_STATUS(fallback(text, nullptr));
    return builder_.finish();
  }
  builder_.clear();
  builder_.simdjson_element(*root);
  return builder_.finish();
}

Result<ValueRef> ValueParser::parse_members(std::string_view text,
                                            std::span<const std::string_view> keys,
                                            std::span<const FieldId> ids) {
  const simdjson::dom::element* root = parse_root(text);
  if (!root) {
    TAV_TRY_STATUS(fallback(text, &keys));
    return builder_.view();
  }
  builder_.clear();
  if (root->type() != simdjson::dom::element_type::OBJECT) {
    builder_.simdjson_element(*root);
    return builder_.view();
  }
  builder_.begin_object();
  for (simdjson::dom::key_value_pair kv : simdjson::dom::object(*root)) {
    size_t len = kv.key.size();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].size() == len && (len == 0 || keys[i][0] == kv.key[0]) && keys[i] == kv.key) {
        builder_.key(ids[i]);
        builder_.simdjson_element(kv.value);
        break;
      }
    }
  }
  builder_.end_object();
  return builder_.view();
}

Result<Value> parse_value(std::string_view text) {
  thread_local ValueParser parser;
  return parser.parse(text);
}

}  // namespace tavrenlok::query_engine
