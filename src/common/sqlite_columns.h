// Typed column reads that refuse a value of another storage class instead of
// converting it, with the conversion error text the interface shows
// ("Invalid column type Text at index: 0, name: id").
// Thread-safety: as the statement read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::sqlite {

// An INTEGER value.
Result<int64_t> read_i64(const Statement& st, int col);
// A TEXT value.
Result<std::string> read_text(const Statement& st, int col);
// A TEXT value, or NULL as nothing.
Result<std::optional<std::string>> read_opt_text(const Statement& st, int col);

}  // namespace tavrenlok::sqlite
