// Compact JSON writing of stored values: see value_writer.h.
#include "query_engine/value_writer.h"

#include "common/json.h"
#include "common/text.h"

namespace tavrenlok::query_engine {

void append_json_string(std::string_view s, std::string& out) {
  if (!text::is_valid_utf8(s)) {
    out += json::quote(s);  // the writer's replacement of ill-formed bytes
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_json(ValueRef value, std::string& out) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double: out += number_text(value); return;
    case Kind::String: append_json_string(value.as_string(), out); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (ValueRef e : value.elements()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(e, out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : value.members()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(m.name(), out);
        out.push_back(':');
        append_json(m.value, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace tavrenlok::query_engine
