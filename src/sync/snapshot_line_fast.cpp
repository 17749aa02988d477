// The snapshot stream's fast line read: see snapshot_line_fast.h.
//
// The reader accepts only a strict subset of JSON, so that whatever it
// takes is certainly valid and the full reader would store the very same
// bytes: strings without a backslash or control character and with
// well-formed UTF-8, integers without fraction or exponent of at most 18
// digits (never "-0"), the three literals, objects and arrays nested at
// most a little under 512 deep. Inside `data` it also demands the stored form: no white
// space at all and object members in strictly ascending byte order (a
// repeated member is not ascending either). The first thing outside these
// rules sends the line to the full reader.
#include "sync/snapshot_line_fast.h"

#include <algorithm>
#include <optional>

#include "common/json.h"
#include "common/text.h"

namespace tavrenlok::sync {

namespace {

// Kept below the full reader's cap, however that counts the line's own
// level.
constexpr int kNestingLimit = json::kMaxNesting - 8;

constexpr std::string_view kPlainRecordTypes[] = {"bookmarks",   "backlinks",   "tags",        "log_book",
                                                  "collections", "annotations", "activity_log"};

enum class Kind { String, Null, Other };

// A member of `data` that the row reads.
struct Member {
  Kind kind = Kind::Other;
  std::string_view text;  // the string's content (String), else the raw value
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // The whole line: white space, one object, white space. Fills the spans
  // of the line's "type" and "data" members.
  bool line() {
    skip_space();
    if (!at('{')) return false;
    if (!top_object()) return false;
    skip_space();
    return i_ == s_.size();
  }

  std::optional<std::string_view> type;  // the text of "type", when a string
  bool type_seen = false;
  std::optional<std::string_view> data;  // the raw "data" value
  bool data_is_object = false;
  std::optional<Member> underscore_id, id, title, description, url, note;

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // White space is allowed between the line's own tokens only.
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool space_allowed() {
    const std::size_t before = i_;
    skip_space();
    return !in_data_ || i_ == before;
  }

  bool string(std::string_view& out) {
    ++i_;  // the opening quote
    const std::size_t start = i_;
    bool high = false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      if (c >= 0x80) high = true;
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    out = s_.substr(start, i_ - start);
    ++i_;  // the closing quote
    return !high || text::is_valid_utf8(out);
  }

  bool number() {
    const std::size_t start = i_;
    if (at('-')) ++i_;
    const std::size_t first = i_;
    if (at('0')) {
      ++i_;
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return false;
    }
    if (at('.') || at('e') || at('E')) return false;
    if (i_ - first > 18) return false;
    return s_.substr(start, i_ - start) != "-0";
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth + 1, nullptr);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool array(int depth) {
    if (depth > kNestingLimit) return false;
    ++i_;
    if (!space_allowed()) return false;
    if (at(']')) {
      ++i_;
      return true;
    }
    while (true) {
      if (!value(depth) || !space_allowed()) return false;
      if (at(']')) {
        ++i_;
        return true;
      }
      if (!at(',')) return false;
      ++i_;
      if (!space_allowed()) return false;
    }
  }

  // An object inside `data` (or `data` itself, when `members` is given:
  // its members that the row reads are kept there).
  bool object(int depth, Scanner* members) {
    if (depth > kNestingLimit) return false;
    ++i_;
    if (!space_allowed()) return false;
    if (at('}')) {
      ++i_;
      return true;
    }
    std::optional<std::string_view> previous;
    while (true) {
      if (!at('"')) return false;
      std::string_view key;
      if (!string(key)) return false;
      if (in_data_ && previous && !(*previous < key)) return false;
      previous = key;
      if (!space_allowed() || !at(':')) return false;
      ++i_;
      if (!space_allowed()) return false;
      const std::size_t start = i_;
      if (!value(depth)) return false;
      if (members) members->keep(key, s_.substr(start, i_ - start));
      if (!space_allowed()) return false;
      if (at('}')) {
        ++i_;
        return true;
      }
      if (!at(',')) return false;
      ++i_;
      if (!space_allowed()) return false;
    }
  }

  void keep(std::string_view key, std::string_view raw) {
    std::optional<Member>* slot = nullptr;
    if (key == "_id") slot = &underscore_id;
    else if (key == "id") slot = &id;
    else if (key == "title") slot = &title;
    else if (key == "description") slot = &description;
    else if (key == "url") slot = &url;
    else if (key == "note") slot = &note;
    if (!slot) return;
    Member m{Kind::Other, raw};
    if (raw.size() >= 2 && raw.front() == '"') {
      m = Member{Kind::String, raw.substr(1, raw.size() - 2)};
    } else if (raw == "null") {
      m.kind = Kind::Null;
    }
    *slot = m;
  }

  // The line's object: white space allowed, "type" and "data" kept; either
  // of them twice sends the line to the full reader (the later one would
  // count there).
  bool top_object() {
    ++i_;
    skip_space();
    if (at('}')) {
      ++i_;
      return true;
    }
    while (true) {
      if (!at('"')) return false;
      std::string_view key;
      if (!string(key)) return false;
      skip_space();
      if (!at(':')) return false;
      ++i_;
      skip_space();
      const std::size_t start = i_;
      if (key == "data") {
        if (data) return false;
        in_data_ = true;
        data_is_object = at('{');
        if (!(data_is_object ? object(2, this) : value(1))) return false;
        in_data_ = false;
        data = s_.substr(start, i_ - start);
      } else if (key == "type") {
        if (type_seen) return false;
        type_seen = true;
        if (at('"')) {
          std::string_view t;
          if (!string(t)) return false;
          type = t;
        } else if (!value(1)) {
          return false;
        }
      } else if (!value(1)) {
        return false;
      }
      skip_space();
      if (at('}')) {
        ++i_;
        return true;
      }
      if (!at(',')) return false;
      ++i_;
      skip_space();
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool in_data_ = false;
};

std::string member_text(const std::optional<Member>& m) {
  return m && m->kind == Kind::String ? std::string(m->text) : std::string();
}

}  // namespace

bool read_snapshot_record_fast(std::string_view line, SnapshotState& state) {
  Scanner scan(line);
  if (!scan.line() || !scan.type || !scan.data || !scan.data_is_object) return false;
  if (std::find(std::begin(kPlainRecordTypes), std::end(kPlainRecordTypes), *scan.type) ==
      std::end(kPlainRecordTypes))
    return false;
  // A missing or malformed id is the full reader's to report.
  const std::optional<Member>& id = scan.underscore_id ? scan.underscore_id : scan.id;
  if (!id || id->kind != Kind::String) return false;

  CanonicalRow row;
  row.object = std::string(*scan.type);
  row.id = std::string(id->text);
  row.data = std::string(*scan.data);
  row.title = member_text(scan.title);
  row.description = member_text(scan.description);
  row.url = member_text(scan.url);
  if (scan.note && scan.note->kind != Kind::Null) row.note = std::string(scan.note->text);
  state.batch.push_back(std::move(row));
  return true;
}

}  // namespace tavrenlok::sync
