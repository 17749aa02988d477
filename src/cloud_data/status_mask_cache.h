// The status masks of each object kept between get_data requests while the
// query index stays unchanged: deciding them walks every document of the
// object (and the parent chains of the bookmarks), while applying them to
// a request's candidates is three bitmap operations.
//
// Thread-safety: safe from any thread; the caller holds the index's read
// lock, under which `stamp` (the lock's write stamp) is stable.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "query_engine/status_mask.h"

namespace tavrenlok::cloud_data {

// The masks of every document of `object` in the index whose lock's write
// stamp is `stamp`; computed on first use after each change.
std::shared_ptr<const query_engine::StatusMasks> status_masks_for(
    const query_engine::QueryIndex& index, uint64_t stamp, std::string_view object);

}  // namespace tavrenlok::cloud_data
