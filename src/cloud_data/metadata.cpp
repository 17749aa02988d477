// canonical_metadata readers and writers: see metadata.h.
#include "cloud_data/metadata.h"

#include <fmt/format.h>

#include <locale.h>
#include <stdlib.h>

#include <string>

#include "query_engine/dates.h"

namespace tavrenlok::cloud_data {

std::optional<int64_t> parse_metadata_int(std::string_view text) {
  return query_engine::dates::parse_i64(text);
}

// The shape is checked first, and strtod_l converts afterwards. Forms that strtod alone would
// take, such as leading spaces or "0x10", are refused by the check.
std::optional<double> parse_metadata_float(std::string_view text) {
  std::string_view body = text;
  // The sign is skipped only for the check; strtod_l is given the whole text, sign included.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  auto is_word = [&](std::string_view word) {
    if (body.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = body[i];
      // ASCII capitals are lowered by adding 32, so "INF" and "NaN" match the lower-case words.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != word[i]) return false;
    }
    return true;
  };
  bool special = is_word("inf") || is_word("infinity") || is_word("nan");
  if (!special) {
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
    }
    // At least one digit is needed before or after the point: ".5" and "5." pass, while "" and "."
    // fail.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      size_t exp_digits = 0;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
      // An exponent marker needs at least one digit: "1e" and "1e+" fail.
      if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over, such as "1.5x", rejects the text.
    if (i != body.size()) return std::nullopt;
  }
  // Read in the C locale whatever the process locale is (the interface
  // toolkit may set a locale whose decimal point is a comma). Overflow
  // reads as infinity and underflow as zero.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  // strtod_l needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, c_locale);
  // If the text holds a NUL byte, parsing stops there, end falls short of the full length, and the
  // value is refused.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// Empty when the key has no row; only a prepare or step failure is an error.
Result<std::optional<std::string>> read_metadata_text(sqlite::Database& db, std::string_view key) {
  TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare_cached("SELECT value FROM canonical_metadata WHERE key = ?1"));
  st.bind(1, key);
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.column_text(0));
}

Result<std::optional<int64_t>> read_metadata_int(sqlite::Database& db, std::string_view key) {
  TAV_TRY_ASSIGN(std::optional<std::string> text, read_metadata_text(db, key));
  // A missing key and a malformed value both come back empty.
  if (!text) return std::optional<int64_t>();
  return parse_metadata_int(*text);
}

Result<std::optional<double>> read_metadata_float(sqlite::Database& db, std::string_view key) {
  TAV_TRY_ASSIGN(std::optional<std::string> text, read_metadata_text(db, key));
  if (!text) return std::optional<double>();
  return parse_metadata_float(*text);
}

// Missing and malformed values both read as 0.
Result<int64_t> read_metadata_int_or_zero(sqlite::Database& db, std::string_view key) {
  TAV_TRY_ASSIGN(std::optional<int64_t> v, read_metadata_int(db, key));
  return v.value_or(0);
}

// Inserts the key, or replaces the value of an existing one.
Status write_metadata(sqlite::Database& db, std::string_view key, std::string_view value) {
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 db.prepare("INSERT INTO canonical_metadata(key,value) VALUES (?1,?2) "
                            "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  st.bind(1, key).bind(2, value);
  return st.run();
}

Status write_metadata_int(sqlite::Database& db, std::string_view key, int64_t value) {
  return write_metadata(db, key, std::to_string(value));
}

// Rounded to three decimals, so 153.2714 is stored as "153.271".
Status write_metadata_millis(sqlite::Database& db, std::string_view key, double millis) {
  return write_metadata(db, key, fmt::format("{:.3f}", millis));
}

}  // namespace tavrenlok::cloud_data
