// Strict JSON reading and the two writers: see json.h.
#include "common/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace tavrenlok::json {

namespace {

// Builds the DOM like nlohmann's own SAX DOM parser, while remembering the
// objects that repeat a member and refusing input nested too deep.
class StrictSax {
 public:
  explicit StrictSax(Document& doc) : doc_(doc) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json(std::move(v))); }

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    Json* obj = put_container(Json::object());
    frames_.push_back(Frame{obj, nullptr});
    return true;
  }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    auto& map = f.node->get_ref<Json::object_t&>();
    auto it = map.find(k);
    if (it != map.end()) {
      doc_.duplicates.try_emplace(&map, k);
      // The later value wins, as in an ordinary parse.
      it->second = Json();
      f.slot = &it->second;
    } else {
      f.slot = &map.emplace(k, Json()).first->second;
    }
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    Json* arr = put_container(Json::array());
    frames_.push_back(Frame{arr, nullptr});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // Without the library's "[json.exception.parse_error.101] " tag: the
    // text says where and what, which is all a reader can use.
    std::string_view what = ex.what();
    if (what.starts_with("[json.exception.")) {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    error_ = "JSON " + std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* node;
    Json* slot;  // member slot chosen by the last key (objects only)
  };

  bool deeper() {
    if (frames_.size() >= static_cast<size_t>(kMaxNesting)) {
      error_ = fmt::format("JSON nesting deeper than {} levels", kMaxNesting);
      return false;
    }
    return true;
  }

  Json* place(Json&& v) {
    if (frames_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Frame& f = frames_.back();
    if (f.node->is_array()) {
      auto& arr = f.node->get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *f.slot = std::move(v);
    return f.slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  Json* put_container(Json&& v) { return place(std::move(v)); }

  Document& doc_;
  std::vector<Frame> frames_;
  std::string error_;
};

std::string format_float(double d) {
  // Matches the reader's habit of always showing a float as a float.
  std::string s = Json(d).dump();
  if (s.find_first_of(".eE") == std::string::npos && s != "null") s += ".0";
  return s;
}

}  // namespace

const std::string* Document::duplicate_key(const Json& object) const {
  if (!object.is_object() || duplicates.empty()) return nullptr;
  auto it = duplicates.find(&object.get_ref<const Json::object_t&>());
  return it == duplicates.end() ? nullptr : &it->second;
}

Result<Document> parse_strict(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept
  // the text before it, ignoring the rest; JSON text never holds one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    size_t line_start = before.rfind('\n');
    size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return fail(fmt::format("JSON parse error at line {}, column {}: NUL byte",
                            1 + std::count(before.begin(), before.end(), '\n'), column));
  }
  Document doc;
  StrictSax sax(doc);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  // `duplicates` is keyed by the heap-allocated member maps, which keep
  // their address when the Json values holding them move.
  return doc;
}

Result<Json> parse(std::string_view text) {
  auto d = parse_strict(text);
  if (!d) return std::unexpected(d.error());
  return std::move(d->value);
}

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", quote(v.get_ref<const std::string&>()));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

std::string write_value(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends `s` as a JSON string literal, byte for byte what nlohmann's dump
// writes: well-formed text is escaped here without building a value (the
// replies' hot path); ill-formed text goes through nlohmann's replacement.
void append_quoted(std::string& out, std::string_view s) {
  if (!text::is_valid_utf8(s)) {
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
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
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void OrderedWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_quoted(out_, k);
  out_.push_back(':');
}

OrderedWriter& OrderedWriter::value(std::string_view k, const Json& v) {
  key(k);
  out_ += write_value(v);
  return *this;
}
OrderedWriter& OrderedWriter::raw(std::string_view k, const JsonText& v) { return raw(k, v.text); }
OrderedWriter& OrderedWriter::raw(std::string_view k, std::string_view text) {
  key(k);
  out_ += text;
  return *this;
}
OrderedWriter& OrderedWriter::string(std::string_view k, std::string_view s) {
  key(k);
  append_quoted(out_, s);
  return *this;
}
OrderedWriter& OrderedWriter::integer(std::string_view k, int64_t v) {
  key(k);
  out_ += std::to_string(v);
  return *this;
}
OrderedWriter& OrderedWriter::boolean(std::string_view k, bool v) {
  key(k);
  out_ += v ? "true" : "false";
  return *this;
}
OrderedWriter& OrderedWriter::null(std::string_view k) {
  key(k);
  out_ += "null";
  return *this;
}
JsonText OrderedWriter::finish() {
  out_.push_back('}');
  return JsonText{std::move(out_)};
}

}  // namespace tavrenlok::json
