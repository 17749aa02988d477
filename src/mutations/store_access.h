// The library store's record tables and accessors, under the names this
// module uses. Header-only; thread-safety as the store's functions (the
// caller holds the library connection).
#pragma once

#include "cloud_data/canonical_database.h"
#include "cloud_data/metadata.h"

namespace tavrenlok::mutations {

using cloud_data::load_record_data;
using cloud_data::read_metadata_int_or_zero;
using cloud_data::RecordTable;

inline std::string_view table_name(RecordTable t) { return cloud_data::record_table_name(t); }

}  // namespace tavrenlok::mutations
