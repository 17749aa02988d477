// The key/value table canonical_metadata: readers that take a malformed
// value as missing (only SQL failures are errors) and the upsert writers.
// Integers are plain decimal text; durations are written with exactly
// three decimals. Thread-safety: run on a connection the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

// An optional sign and decimal digits only, within the signed 64-bit range.
std::optional<int64_t> parse_metadata_int(std::string_view text);
// Decimal notation (sign, digits, fraction, exponent) or inf, infinity,
// nan in any letter case; nothing around it.
std::optional<double> parse_metadata_float(std::string_view text);

Result<std::optional<std::string>> read_metadata_text(sqlite::Database& db, std::string_view key);
Result<std::optional<int64_t>> read_metadata_int(sqlite::Database& db, std::string_view key);
Result<std::optional<double>> read_metadata_float(sqlite::Database& db, std::string_view key);
Result<int64_t> read_metadata_int_or_zero(sqlite::Database& db, std::string_view key);

// INSERT ... ON CONFLICT(key) DO UPDATE SET value=excluded.value
Status write_metadata(sqlite::Database& db, std::string_view key, std::string_view value);
Status write_metadata_int(sqlite::Database& db, std::string_view key, int64_t value);
// Three digits after the point ("12.345").
Status write_metadata_millis(sqlite::Database& db, std::string_view key, double millis);

}  // namespace tavrenlok::cloud_data
