// Interned field names: see field_names.h.
//
// Names live in fixed-size chunks whose addresses never change, published
// through atomics, so name() reads without a lock while intern() appends
// under the table mutex.
#include "query_engine/field_names.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tavrenlok::query_engine {

namespace {

// The transparent hash lets find() take a string_view without building a std::string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using NameMap = std::unordered_map<std::string, FieldId, StringHash, std::equal_to<>>;

// An id's low 12 bits pick the slot and the rest pick the chunk. For example, id 5000 is chunk 1,
// slot 904.
constexpr size_t kChunkBits = 12;
constexpr size_t kChunkSize = size_t{1} << kChunkBits;
constexpr size_t kMaxChunks = 1 << 16;  // 2^28 names

struct Chunk {
  std::array<std::string, kChunkSize> names;
};

class Table {
 public:
  // A shared-lock lookup serves names already present. On a miss the lookup is repeated under the
  // unique lock, because another thread may have interned the name between the two locks.
  FieldId intern(std::string_view name) {
    {
      std::shared_lock lk(mu_);
      auto it = ids_.find(name);
      if (it != ids_.end()) return it->second;
    }
    std::unique_lock lk(mu_);
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    FieldId id = next_;
    size_t chunk = id >> kChunkBits;
    if (chunk >= kMaxChunks) throw std::length_error("too many field names");
    Chunk* c = chunks_[chunk].load(std::memory_order_acquire);
    if (!c) c = new Chunk();  // lives as long as the table
    c->names[id & (kChunkSize - 1)] = std::string(name);
    // The text is written before this release store, so a reader that acquires the pointer in
    // name() sees it complete.
    chunks_[chunk].store(c, std::memory_order_release);
    ids_.emplace(std::string(name), id);
    next_ = id + 1;
    return id;
  }

  std::optional<FieldId> find(std::string_view name) const {
    std::shared_lock lk(mu_);
    auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  // Takes no lock. The id must come from intern(), whose release store made its chunk visible.
  std::string_view name(FieldId id) const {
    const Chunk* c = chunks_[id >> kChunkBits].load(std::memory_order_acquire);
    return c->names[id & (kChunkSize - 1)];
  }

 private:
  mutable std::shared_mutex mu_;
  NameMap ids_;
  FieldId next_ = 0;
  std::array<std::atomic<Chunk*>, kMaxChunks> chunks_{};
};

Table& table() {
  static Table* t = new Table();  // never destroyed: ids outlive static destruction
  return *t;
}

// Each thread caches without bound. Only successful lookups are cached, so a name interned later
// by another thread is still found through the table.
NameMap& local_cache() {
  thread_local NameMap cache;
  return cache;
}

}  // namespace

FieldId FieldNames::intern(std::string_view name) {
  NameMap& cache = local_cache();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  FieldId id = table().intern(name);
  cache.emplace(std::string(name), id);
  return id;
}

std::optional<FieldId> FieldNames::find(std::string_view name) {
  NameMap& cache = local_cache();
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  auto id = table().find(name);
  if (id) cache.emplace(std::string(name), *id);
  return id;
}

std::string_view FieldNames::name(FieldId id) { return table().name(id); }

}  // namespace tavrenlok::query_engine
