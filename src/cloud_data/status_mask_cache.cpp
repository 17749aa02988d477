// Status masks kept per index state: see status_mask_cache.h.
#include "cloud_data/status_mask_cache.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tavrenlok::cloud_data {

namespace {

struct Entry {
  uint64_t stamp = 0;
  std::shared_ptr<const query_engine::StatusMasks> masks;
};

std::mutex cache_mutex;
// One entry per index and object: the masks of its latest state.
std::map<std::pair<const void*, std::string>, Entry, std::less<>> cache;

}  // namespace

std::shared_ptr<const query_engine::StatusMasks> status_masks_for(
    const query_engine::QueryIndex& index, uint64_t stamp, std::string_view object) {
  auto key = std::make_pair(static_cast<const void*>(&index), std::string(object));
  {
    std::lock_guard lock(cache_mutex);
    auto it = cache.find(key);
    if (it != cache.end() && it->second.stamp == stamp) return it->second.masks;
  }
  // Stamps are unique in the process, so a match is this very state even
  // when another index now lives at the same address.
  auto masks = std::make_shared<const query_engine::StatusMasks>(
      query_engine::status_masks(index, object, index.object_docs_copy(object)));
  std::lock_guard lock(cache_mutex);
  cache[key] = Entry{stamp, masks};
  return masks;
}

}  // namespace tavrenlok::cloud_data
