// Compact JSON writing of stored values: see value_writer.h.
#include "query_engine/value_writer.h"

#include "common/json.h"

namespace tavrenlok::query_engine {

void append_json_string(std::string_view s, std::string& out) { json::append_quoted(out, s); }

// Writes compact JSON recursively, with no spaces. Members are written in the order members()
// yields them, each name as a quoted string followed by ":". All three number kinds go through
// number_text.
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
      // A comma goes before every element but the first, so "[]" and "{}" come out with nothing
      // inside.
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
