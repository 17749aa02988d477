// Typed column reads: see sqlite_columns.h.
#include "common/sqlite_columns.h"

#include <fmt/format.h>

namespace tavrenlok::sqlite {
namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// A column with no name in the result set is printed with an empty name.
Error wrong_type(const Statement& st, int col, int type) {
  const char* name = sqlite3_column_name(st.handle(), col);
  return Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                           storage_class_name(type), col, name ? name : ""));
}

}  // namespace

Result<int64_t> read_i64(const Statement& st, int col) {
  // The storage class is checked before reading, so nothing is converted. A REAL 2.0 or the TEXT
  // '5' is refused rather than read as an integer.
  const int type = sqlite3_column_type(st.handle(), col);
  if (type != SQLITE_INTEGER) return fail(wrong_type(st, col, type));
  return st.column_int(col);
}

Result<std::string> read_text(const Statement& st, int col) {
  const int type = sqlite3_column_type(st.handle(), col);
  if (type != SQLITE_TEXT) return fail(wrong_type(st, col, type));
  return st.column_text(col);
}

Result<std::optional<std::string>> read_opt_text(const Statement& st, int col) {
  const int type = sqlite3_column_type(st.handle(), col);
  // NULL is accepted before the TEXT check, so only a value of some other class is an error.
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return fail(wrong_type(st, col, type));
  return std::optional<std::string>(st.column_text(col));
}

}  // namespace tavrenlok::sqlite
