// Making a downloaded snapshot the library: in one transaction the staged
// rows become the confirmed copy and the live copy, the local changes the
// service has not confirmed yet are replayed on top (changes it accepted
// but has not sent back as packets are dropped: the snapshot holds them),
// and the metadata records the new epoch and head. After COMMIT a new query
// index is built and swapped in, and the manifest describes the result.
// The full-text table is left stale ("fts_dirty" = "1") for the deferred
// refill. It runs inside the download, whose connection settings (a large
// page cache, the log checkpointed in the background) hold for it.
// Thread-safety: takes the library lock itself (the download holds the
// sync lock); the connection is released before the index write lock is
// taken, so the two are never held together.
#pragma once

#include <cstdint>
#include <string>

#include "cloud_data/canonical_database.h"
#include "cloud_data/manifest.h"
#include "common/result.h"

namespace tavrenlok::sync {

Result<cloud_data::ReadManifest> promote_snapshot(cloud_data::CanonicalDatabase& db,
                                                  const std::string& epoch, int64_t head_sequence);

}  // namespace tavrenlok::sync
