// The snapshot stream's common line read without building a JSON value: a
// record line of a plain record type whose `data` is already in the stored
// form (compact, members in ascending byte order, no escapes, no fractions
// or exponents, integers of at most 18 digits) gives its row straight from
// the line's bytes. Any line outside that narrow shape, valid or not, is
// left to the full reader, which then decides (and names any fault); for
// the lines it takes, the row is byte for byte the full reader's.
// Thread-safety: pure function.
#pragma once

#include <string_view>

#include "sync/snapshot_download.h"

namespace tavrenlok::sync {

// Appends the line's row and answers true, or answers false and leaves
// `state` as it was.
bool read_snapshot_record_fast(std::string_view line, SnapshotState& state);

// The full reader alone (parse_snapshot_line without the fast path); for
// tests that compare the two.
Status parse_snapshot_line_full(std::string_view line, SnapshotState& state);

}  // namespace tavrenlok::sync
