// Per-document condition evaluation: see conditions.h.
#include "query_engine/conditions.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "query_engine/date_text.h"
#include "query_engine/dates.h"
#include "query_engine/record_values.h"
#include "query_engine/unicode.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

namespace {

using C = Condition;

// One row of the name table; condition_from_name scans the rows in order.
struct NamedCondition {
  std::string_view name;
  Condition condition;
};

// Several names map to one meaning, e.g. "is", "in", "on" and "equalTo" are evaluated alike;
// lookup is exact and case-sensitive.
constexpr NamedCondition kConditions[] = {
    {"is", C::Is},
    {"in", C::In},
    {"on", C::On},
    {"equalTo", C::EqualTo},
    {"isAnyOf", C::IsAnyOf},
    {"includes", C::Includes},
    {"includeAnyOf", C::IncludeAnyOf},
    {"includesAnyOf", C::IncludesAnyOf},
    {"isNot", C::IsNot},
    {"notIn", C::NotIn},
    {"notEqualTo", C::NotEqualTo},
    {"isNotAnyOf", C::IsNotAnyOf},
    {"excludeAnyOf", C::ExcludeAnyOf},
    {"doesNotInclude", C::DoesNotInclude},
    {"includeAllOf", C::IncludeAllOf},
    {"includesAllOf", C::IncludesAllOf},
    {"excludeAllOf", C::ExcludeAllOf},
    {"contains", C::Contains},
    {"exactlyContains", C::ExactlyContains},
    {"partiallyContains", C::PartiallyContains},
    {"doesNotContain", C::DoesNotContain},
    {"doesNotExactlyContain", C::DoesNotExactlyContain},
    {"doesNotPartiallyContain", C::DoesNotPartiallyContain},
    {"startsWith", C::StartsWith},
    {"doesNotStartWith", C::DoesNotStartWith},
    {"endsWith", C::EndsWith},
    {"doesNotEndWith", C::DoesNotEndWith},
    {"true", C::True},
    {"false", C::False},
    {"after", C::After},
    {"greaterThan", C::GreaterThan},
    {"before", C::Before},
    {"lessThan", C::LessThan},
    {"onOrAfter", C::OnOrAfter},
    {"isGreaterThanOrEqualTo", C::IsGreaterThanOrEqualTo},
    {"onOrBefore", C::OnOrBefore},
    {"isLessThanOrEqualTo", C::IsLessThanOrEqualTo},
    {"between", C::Between},
    {"isBetween", C::IsBetween},
    {"notBetween", C::NotBetween},
    {"isNotBetween", C::IsNotBetween},
};
// Adding or removing a row requires updating this count.
static_assert(std::size(kConditions) == 41);

bool in(Condition c, std::initializer_list<Condition> set) {
  for (Condition s : set)
    if (s == c) return true;
  return false;
}

// Only `a` is folded to lowercase, so `b` must already be lowercase: ("INF", "inf") is true,
// ("inf", "INF") false.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (x != b[i]) return false;
  }
  return true;
}

// The usual decimal text of a float: optional sign, digits with an
// optional fraction and exponent, or inf / infinity / nan in any case; no
// white space. Independent of the C locale.
std::optional<double> parse_decimal_float(std::string_view s) {
  // The grammar is checked by hand first; std::from_chars takes no leading '+', so the sign is
  // removed here and applied at the end.
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  // At least one digit on either side of the point: "5." and ".5" pass, "." and "-" fail.
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    size_t start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      // The exponent stops growing past 1e9, so a long run of exponent digits cannot overflow; its
      // value only picks infinity or zero below.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Any trailing character, a space included, rejects the text.
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // from_chars reports overflow and underflow alike, so the direction is worked out: "1e400" has a
  // non-zero digit and 400 + 1 > 0, giving infinity; "1e-400" gives -400 + 1 <= 0 and so zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Past the range of a double: infinity above it, zero below it.
    bool all_zero = true;
    for (char c : body.substr(0, int_digits + (frac_digits ? frac_digits + 1 : 0)))
      if (c >= '1' && c <= '9') all_zero = false;
    v = (!all_zero && exponent + static_cast<int64_t>(int_digits) > 0)
            ? std::numeric_limits<double>::infinity()
            : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign goes on after parsing, so "-0" gives negative zero and "-1e400" negative infinity.
  return negative ? -v : v;
}

// Rounds toward negative infinity: floor_div(-1, 86400000) is -1 where plain division gives 0, so
// instants before the epoch fall on the previous day.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Half-open range of whole days in milliseconds, [first_day, end_day); end_day may be the day
// after the last day of kMaxYear because it is exclusive.
std::optional<DateRange> day_range(int64_t first_day, int64_t end_day) {
  constexpr int64_t kFirst = -100'000'000, kLast = 100'000'000;  // far inside i64 ms
  if (first_day < kFirst || end_day > kLast) return std::nullopt;
  if (first_day < dates::days_from_civil(dates::kMinYear, 1, 1) ||
      end_day > dates::days_from_civil(dates::kMaxYear, 12, 31) + 1)
    return std::nullopt;
  return DateRange{first_day * dates::kMillisPerDay, end_day * dates::kMillisPerDay};
}

// Reads the text after "last": "7days" strips every trailing 's' to "day" and gives [today - 7,
// today + 1), eight days with today; "2weeks" reaches 14 days back. A space or missing number
// fails.
std::optional<DateRange> last_range(std::string_view rest, int64_t today) {
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  auto n = dates::parse_i64(rest.substr(0, digits));
  if (!n) return std::nullopt;
  std::string_view unit = rest.substr(digits);
  while (!unit.empty() && unit.back() == 's') unit.remove_suffix(1);
  int64_t per;
  if (unit == "day") per = 1;
  else if (unit == "week") per = 7;
  else return std::nullopt;
  int64_t back;
  // Overflow in n times the unit or in today minus that span gives no range.
  if (__builtin_mul_overflow(*n, per, &back)) return std::nullopt;
  int64_t first;
  if (__builtin_sub_overflow(today, back, &first)) return std::nullopt;
  return day_range(first, today + 1);
}

// A signed whole number: an optional sign and digits only.
std::optional<int64_t> whole_number(std::string_view s) { return dates::parse_i64(s); }

// One leading '+' is dropped; "-5", "++5" and "+-5" are rejected before parsing.
std::optional<int64_t> unsigned_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  return dates::parse_i64(s);
}

// The date keyword of a condition text: trimmed of white space and of
// double quotes at both ends, ASCII-lowercased.
std::string date_keyword(std::string_view text) {
  std::string_view t = unicode::trim(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  // ASCII-only lowercasing makes "Today" and "LAST7DAYS" match the keywords below.
  std::string keyword(t);
  for (char& c : keyword)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return keyword;
}

}  // namespace

// An unknown name gives C::Unknown, which compare_value never matches.
Condition condition_from_name(std::string_view name) {
  for (const auto& c : kConditions)
    if (c.name == name) return c.condition;
  return C::Unknown;
}

bool is_equality_condition(Condition c) {
  return in(c, {C::Is, C::In, C::On, C::EqualTo, C::IsAnyOf, C::Includes, C::IncludeAnyOf,
                C::IncludesAnyOf});
}

bool is_negated_equality_condition(Condition c) {
  return in(c, {C::IsNot, C::NotIn, C::NotEqualTo, C::IsNotAnyOf, C::ExcludeAnyOf,
                C::DoesNotInclude});
}

// floor_div keeps the day count correct even for a clock before the epoch.
int64_t today_utc_days() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return floor_div(ms, dates::kMillisPerDay);
}

// Tries in order: "yesterday" and "today", the "last" forms, a full calendar date, a 4-character
// year, a 7-character year and month, then any other date text as the single instant [t, t + 1).
std::optional<DateRange> date_keyword_range(std::string_view keyword, int64_t today) {
  if (keyword == "yesterday") return day_range(today - 1, today);
  if (keyword == "today") return day_range(today, today + 1);
  // Every keyword starting with "last" is decided here; a failed parse does not fall through to
  // the later forms.
  if (keyword.substr(0, 4) == "last") return last_range(keyword.substr(4), today);
  if (auto ms = dates::calendar_date_millis(keyword)) {
    int64_t day = floor_div(*ms, dates::kMillisPerDay);
    return day_range(day, day + 1);
  }
  // A whole year from January 1 up to January 1 of the next; years outside kMinYear to kMaxYear
  // give nothing.
  if (keyword.size() == 4) {
    auto year = whole_number(keyword);
    if (!year || *year < dates::kMinYear || *year > dates::kMaxYear) return std::nullopt;
    return day_range(dates::days_from_civil(*year, 1, 1), dates::days_from_civil(*year + 1, 1, 1));
  }
  // Split at the first dash; the month part is cut at any further dash and must be 1 to 12;
  // December ends on January 1 of the next year.
  if (keyword.size() == 7) {
    size_t dash = keyword.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view second = keyword.substr(dash + 1);
    second = second.substr(0, second.find('-'));
    auto year = whole_number(keyword.substr(0, dash));
    auto month = unsigned_number(second);
    if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
    if (*year < dates::kMinYear || *year > dates::kMaxYear) return std::nullopt;
    unsigned m = static_cast<unsigned>(*month);
    int64_t first = dates::days_from_civil(*year, m, 1);
    int64_t end = m == 12 ? dates::days_from_civil(*year + 1, 1, 1)
                          : dates::days_from_civil(*year, m + 1, 1);
    return day_range(first, end);
  }
  auto t = date_millis_of_text(keyword);
  // The maximum value is refused because the exclusive end t + 1 would overflow.
  if (!t || *t == std::numeric_limits<int64_t>::max()) return std::nullopt;
  return DateRange{*t, *t + 1};
}

// Date fields compare as milliseconds; other fields take a JSON number or decimal text, so "1,5"
// or "abc" gives nothing and every numeric comparison on it fails.
std::optional<double> condition_number(ValueRef value, std::string_view field) {
  if (is_date_field(field)) {
    auto ms = date_millis_of(value);
    if (!ms) return std::nullopt;
    return static_cast<double>(*ms);
  }
  if (value.is_number()) return value.as_double();
  if (value.is_string()) return parse_decimal_float(value.as_string());
  return std::nullopt;
}

PreparedCondition PreparedCondition::for_comparison(std::string_view condition, const Json& value,
                                                    std::string_view field) {
  // today 0 and the compare-only flag: the plain path with the field name as given, and no date
  // keyword is ever read.
  return PreparedCondition(field, condition, value, 0, false, true);
}

PreparedCondition::PreparedCondition(std::string_view field, std::string_view condition,
                                     const Json& value, int64_t today, bool text_member)
    : PreparedCondition(field, condition, value, today, text_member, false) {}

PreparedCondition::PreparedCondition(std::string_view field, std::string_view condition,
                                     const Json& value, int64_t today, bool text_member,
                                     bool compare_only)
    : condition_(condition_from_name(condition)), key_(field) {
  // The path is chosen in order: compare-only, the literal "_id", joined text for canonical
  // "global" or "content", a date part of the raw field name, a date field by canonical name, else
  // plain.
  std::string_view canonical = canonical_field_name(field);
  if (compare_only) {
    path_ = Path::Plain;
    compare_field_ = std::string(field);
  } else if (field == "_id") {
    path_ = Path::Id;
    compare_field_ = "_id";
  } else if (canonical == "global" || canonical == "content") {
    path_ = Path::JoinedText;
    compare_field_ = std::string(canonical);
    text_member_ = text_member;
    // If the name is not interned the id stays empty and matches falls back to the joined text.
    if (text_member) text_member_id_ = FieldNames::find(canonical);
  } else if (!(date_part_ = date_part_of(field)).empty()) {
    path_ = Path::DatePart;
    compare_field_ = std::string(field);
  } else if (is_date_field(canonical)) {
    path_ = Path::DateField;
    compare_field_ = std::string(canonical);
  } else {
    path_ = Path::Plain;
    compare_field_ = std::string(canonical);
  }

  Value v = Value::from_json(value);
  bool first = true;
  // Every text of the value is normalized into texts_; only the first is read as a date keyword,
  // so ["today", "yesterday"] ranges over today alone.
  for_each_value_text(v.ref(), [&](std::string_view t) {
    if (first && path_ == Path::DateField) {
      range_ = date_keyword_range(date_keyword(t), today);
    }
    first = false;
    texts_.push_back(normalized_value_text(t));
  });
  // Elements that give no number are dropped, so a between condition with one readable bound holds
  // fewer than two numbers and never matches.
  auto add_number = [&](ValueRef e) {
    if (auto n = condition_number(e, compare_field_)) numbers_.push_back(*n);
  };
  if (v.ref().is_array()) {
    for (ValueRef e : v.ref().elements()) add_number(e);
  } else {
    add_number(v.ref());
  }
}

// A record lacking the field passes IsNot, NotEqualTo, IsNotAnyOf, ExcludeAnyOf, DoesNotInclude
// and DoesNotContain; every other condition, NotIn included, fails it.
bool PreparedCondition::missing_value_matches() const {
  return in(condition_, {C::IsNot, C::NotEqualTo, C::IsNotAnyOf, C::ExcludeAnyOf,
                         C::DoesNotInclude, C::DoesNotContain});
}

bool PreparedCondition::compare_text(std::string_view record_text) const {
  Value v = Value::string(record_text);
  return compare_value(v.ref());
}

bool PreparedCondition::compare_value(ValueRef record_value) const {
  // True when any normalized record text and any condition text satisfy the predicate; stops at
  // the first hit, and is false when texts_ is empty.
  auto any_text = [&](auto&& pred) {
    bool found = false;
    for_each_value_text(record_value, [&](std::string_view r) {
      if (found) return;
      std::string n = normalized_value_text(r);
      for (const std::string& c : texts_) {
        if (pred(std::string_view(n), std::string_view(c))) {
          found = true;
          return;
        }
      }
    });
    return found;
  };
  auto equal = [](std::string_view r, std::string_view c) { return r == c; };
  auto contains = [](std::string_view r, std::string_view c) { return r.find(c) != r.npos; };
  // substr clamps to the text, so a record text shorter than the condition text cannot match.
  auto starts = [](std::string_view r, std::string_view c) { return r.substr(0, c.size()) == c; };
  auto ends = [](std::string_view r, std::string_view c) {
    return r.size() >= c.size() && r.substr(r.size() - c.size()) == c;
  };
  // Compares unnormalized record texts, so only the exact texts "1" and "true" (or "0" and
  // "false") count.
  auto raw_is = [&](std::string_view a, std::string_view b) {
    bool found = false;
    for_each_value_text(record_value, [&](std::string_view r) { found = found || r == a || r == b; });
    return found;
  };
  // Each condition text must equal some record text; with no condition texts this is true, so
  // ExcludeAllOf is then false.
  auto every_condition_text_present = [&] {
    std::vector<std::string> record;
    for_each_value_text(record_value,
                        [&](std::string_view r) { record.push_back(normalized_value_text(r)); });
    for (const std::string& c : texts_) {
      bool found = false;
      for (const std::string& r : record) found = found || r == c;
      if (!found) return false;
    }
    return true;
  };

  switch (condition_) {
    case C::Is: case C::In: case C::On: case C::EqualTo: case C::IsAnyOf: case C::Includes:
    case C::IncludeAnyOf: case C::IncludesAnyOf:
      return any_text(equal);
    case C::IsNot: case C::NotIn: case C::NotEqualTo: case C::IsNotAnyOf: case C::ExcludeAnyOf:
    case C::DoesNotInclude:
      return !any_text(equal);
    case C::IncludeAllOf: case C::IncludesAllOf:
      return every_condition_text_present();
    case C::ExcludeAllOf:
      return !every_condition_text_present();
    case C::Contains: case C::ExactlyContains: case C::PartiallyContains:
      return any_text(contains);
    case C::DoesNotContain: case C::DoesNotExactlyContain: case C::DoesNotPartiallyContain:
      return !any_text(contains);
    case C::StartsWith: return any_text(starts);
    case C::DoesNotStartWith: return !any_text(starts);
    case C::EndsWith: return any_text(ends);
    case C::DoesNotEndWith: return !any_text(ends);
    case C::True: return raw_is("1", "true");
    case C::False: return raw_is("0", "false");
    case C::Unknown: return false;
    default: break;
  }

  // Numeric conditions need a record number and enough bounds; a NaN on either side makes every
  // comparison false.
  auto x = condition_number(record_value, compare_field_);
  bool between = in(condition_, {C::Between, C::IsBetween, C::NotBetween, C::IsNotBetween});
  if (!x || numbers_.size() < (between ? 2u : 1u)) return false;
  const double v0 = numbers_[0];
  switch (condition_) {
    case C::After: case C::GreaterThan: return *x > v0;
    case C::Before: case C::LessThan: return *x < v0;
    case C::OnOrAfter: case C::IsGreaterThanOrEqualTo: return *x >= v0;
    case C::OnOrBefore: case C::IsLessThanOrEqualTo: return *x <= v0;
    // Both bounds inclusive; with bounds given high first, e.g. 10 then 5, between never matches
    // and not-between always does.
    case C::Between: case C::IsBetween: return v0 <= *x && *x <= numbers_[1];
    case C::NotBetween: case C::IsNotBetween: return *x < v0 || *x > numbers_[1];
    default: return false;
  }
}

bool PreparedCondition::matches(std::string_view record_id, ValueRef fields) const {
  switch (path_) {
    case Path::Id:
      return compare_text(record_id);
    case Path::JoinedText: {
      // A stored string member for the joined field is preferred; otherwise all fields are joined,
      // and fields that are not an object give empty text.
      if (text_member_ && text_member_id_ && fields.is_object()) {
        if (auto m = fields.find(*text_member_id_); m && m->is_string()) return compare_value(*m);
      }
      return compare_text(fields.is_object() ? joined_record_text(fields) : std::string());
    }
    default:
      break;
  }
  // Looked up by the field name as given, not its canonical form.
  auto value = property_value(fields, key_);
  if (!value) return missing_value_matches();
  if (path_ == Path::DatePart) {
    auto ms = date_millis_of(*value);
    if (!ms) return false;
    // The date is taken in UTC; a year outside kMinYear to kMaxYear fails before any text is
    // built, and any part other than year, month or day is treated as the decade.
    dates::CivilDate d = utc_date_of_millis(*ms);
    if (d.year < dates::kMinYear || d.year > dates::kMaxYear) return false;
    std::string part;
    if (date_part_ == "year") part = year_text(d);
    else if (date_part_ == "month") part = month_text(d);
    else if (date_part_ == "day") part = day_text(d);
    else part = decade_text(d);
    return compare_text(part);
  }
  if (path_ == Path::DateField) {
    auto d = date_millis_of(*value);
    // Only when both the record date and the keyword range exist; otherwise the value falls to
    // compare_value, which compares milliseconds against numbers_.
    if (d && range_) {
      const int64_t t = *d;
      const DateRange r = *range_;
      switch (condition_) {
        case C::Is: case C::In: case C::On: case C::EqualTo: case C::Between: case C::IsBetween:
          return r.start <= t && t < r.end;
        case C::IsNot: case C::NotIn: case C::NotEqualTo: case C::NotBetween: case C::IsNotBetween:
          return t < r.start || t >= r.end;
        // With "today": Before means earlier than today's start, After means from tomorrow's
        // start, OnOrBefore means before tomorrow's start.
        case C::Before: case C::LessThan: return t < r.start;
        case C::After: case C::GreaterThan: return t >= r.end;
        case C::OnOrAfter: case C::IsGreaterThanOrEqualTo: return t >= r.start;
        case C::OnOrBefore: case C::IsLessThanOrEqualTo: return t < r.end;
        default: break;
      }
    }
  }
  return compare_value(*value);
}

bool compare_condition(ValueRef record_value, std::string_view condition, const Json& condition_value,
                       std::string_view field) {
  // Builds a fresh prepared condition on every call, normalizing its texts each time.
  return PreparedCondition::for_comparison(condition, condition_value, field).compare_value(record_value);
}

bool record_matches_condition(std::string_view record_id, ValueRef fields, std::string_view field,
                              std::string_view condition, const Json& value) {
  // Reads the clock on every call, so "today" and the "last" forms mean the day of the call.
  return PreparedCondition(field, condition, value, today_utc_days()).matches(record_id, fields);
}

std::optional<std::string> annotation_target_id(ValueRef fields) {
  if (!fields.is_object()) return std::nullopt;
  // Keys are tried in this order; one present without id text is passed over and the next is
  // tried.
  for (std::string_view k : {"bookmarkId", "highlightId", "targetId"}) {
    if (auto m = fields.find(k)) {
      if (auto t = id_text_of(*m)) return t;
    }
  }
  return std::nullopt;
}

std::optional<std::string> link_partner_id(ValueRef fields, std::string_view key_field,
                                           std::string_view result_field, const StringSet& ids) {
  if (!fields.is_object()) return std::nullopt;
  auto key = fields.find(key_field);
  if (!key) return std::nullopt;
  auto key_text = id_text_of(*key);
  // Gives the result field's id only when the key field's id is among `ids`; a present result
  // without id text gives nothing.
  if (!key_text || !ids.contains(*key_text)) return std::nullopt;
  auto result = fields.find(result_field);
  if (!result) return std::nullopt;
  return id_text_of(*result);
}

}  // namespace tavrenlok::query_engine
