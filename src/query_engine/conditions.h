// The per-document decision of a filter leaf ({"field", "condition",
// "value"}) that the value postings cannot answer: dates, date parts and
// every condition that is not an equality, plus the text and numeric
// comparison of one record value with a condition, the date keywords
// ("today", "last7days", "2024-03", ...) and the two single-document link
// readings of the link leaves.
//
// A leaf is prepared once (condition name resolved, condition texts
// normalized, numbers read, the date keyword's range computed for one
// "today") and then decides any number of documents.
//
// Pure apart from reading the clock for "today"; a prepared condition is
// immutable and may be shared by threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "query_engine/record_values.h"
#include "query_engine/string_hash.h"
#include "query_engine/value.h"

namespace tavrenlok::query_engine {

// The 41 condition names; anything else is Unknown and never matches.
enum class Condition : uint8_t {
  Unknown,
  // any record text equals any condition text
  Is, In, On, EqualTo, IsAnyOf, Includes, IncludeAnyOf, IncludesAnyOf,
  // no record text equals any condition text
  IsNot, NotIn, NotEqualTo, IsNotAnyOf, ExcludeAnyOf, DoesNotInclude,
  IncludeAllOf, IncludesAllOf, ExcludeAllOf,
  Contains, ExactlyContains, PartiallyContains,
  DoesNotContain, DoesNotExactlyContain, DoesNotPartiallyContain,
  StartsWith, DoesNotStartWith, EndsWith, DoesNotEndWith,
  True, False,
  After, GreaterThan, Before, LessThan,
  OnOrAfter, IsGreaterThanOrEqualTo, OnOrBefore, IsLessThanOrEqualTo,
  Between, IsBetween, NotBetween, IsNotBetween,
};

Condition condition_from_name(std::string_view name);

// The conditions answered from value postings, and their negations.
bool is_equality_condition(Condition c);
bool is_negated_equality_condition(Condition c);

// A half-open range [start, end) of milliseconds since the epoch.
struct DateRange {
  int64_t start;
  int64_t end;
};

// Days since 1970-01-01 of the current UTC date.
int64_t today_utc_days();

// The range a date keyword names ("yesterday", "today", "last{N}day(s)",
// "last{N}week(s)", "%Y-%m-%d", a year, "Y-M", or one instant), relative to
// `today` (days since the epoch); none when it names none.
std::optional<DateRange> date_keyword_range(std::string_view keyword, int64_t today);

// A number from a record or condition value: on a date field its date in
// ms, else a JSON number or a decimal text.
std::optional<double> condition_number(ValueRef value, std::string_view field);

// Compares one record value with a condition and its value.
bool compare_condition(ValueRef record_value, std::string_view condition, const Json& condition_value,
                       std::string_view field);

class PreparedCondition {
 public:
  // `field` is the leaf's own field name. `today` is the UTC date (days since
  // the epoch) that date keywords count from. `text_member`, for a "global"
  // or "content" leaf on an object where that field was materialized, makes
  // the document's own materialized text serve instead of the join of its
  // text members.
  PreparedCondition(std::string_view field, std::string_view condition, const Json& value,
                    int64_t today, bool text_member = false);

  // compare_condition of the condition with `field` (which only steers how
  // numbers are read), prepared for many record values.
  static PreparedCondition for_comparison(std::string_view condition, const Json& value,
                                          std::string_view field);

  // record_matches_condition for one document.
  bool matches(std::string_view record_id, ValueRef fields) const;

  // compare_condition of one record value.
  bool compare_value(ValueRef record_value) const;

 private:
  enum class Path : uint8_t { Id, JoinedText, DatePart, DateField, Plain };
  PreparedCondition(std::string_view field, std::string_view condition, const Json& value,
                    int64_t today, bool text_member, bool compare_only);
  bool compare_text(std::string_view record_text) const;
  bool missing_value_matches() const;

  Condition condition_;
  Path path_;
  bool text_member_ = false;
  std::string compare_field_;  // the field name compare_condition receives
  std::string_view date_part_;
  PropertyKey key_;
  std::optional<FieldId> text_member_id_;
  std::vector<std::string> texts_;  // normalized condition texts
  std::vector<double> numbers_;     // condition numbers, in order
  std::optional<DateRange> range_;  // of the date keyword
};

// record_matches_condition with "today" read from the clock.
bool record_matches_condition(std::string_view record_id, ValueRef fields, std::string_view field,
                              std::string_view condition, const Json& value);

// The first of "bookmarkId", "highlightId", "targetId" that reads as text.
std::optional<std::string> annotation_target_id(ValueRef fields);

// The text of `result_field` when `key_field` reads as a text in `ids`.
std::optional<std::string> link_partner_id(ValueRef fields, std::string_view key_field,
                                           std::string_view result_field, const StringSet& ids);

}  // namespace tavrenlok::query_engine
