// Value postings table: see posting_table.h.
#include "query_engine/posting_table.h"

#include <cstring>
#include <functional>
#include <new>

namespace tavrenlok::query_engine {

PostingEntry::PostingEntry(uint64_t field_key, uint64_t hash, std::string_view text)
    : field_key_(field_key), hash_(hash), len_(static_cast<uint32_t>(text.size())) {
  // The text is stored in the trailing bytes that find_or_create allocates past the struct
  // (sizeof(PostingEntry) + text size).
  std::memcpy(text_, text.data(), text.size());
}

void* EntryArena::allocate(size_t bytes) {
  // Sizes round up to a multiple of kGrain and index a free list per class. Sizes of kClasses
  // grains or more go to the global heap.
  size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  size_t cls = size / kGrain;
  if (cls >= kClasses) return ::operator new(size);
  if (!free_[cls].empty()) {
    void* p = free_[cls].back();
    free_[cls].pop_back();
    return p;
  }
  // Bump allocation from the newest chunk. A request that doesn't fit starts a fresh chunk and
  // abandons the old chunk's tail.
  if (used_ + size > kChunk) {
    chunks_.push_back(std::unique_ptr<char[]>(new char[kChunk]));  // not zeroed
    used_ = 0;
  }
  void* p = chunks_.back().get() + used_;
  used_ += size;
  return p;
}

void EntryArena::release(void* p, size_t bytes) {
  size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
  size_t cls = size / kGrain;
  if (cls >= kClasses) {
    ::operator delete(p);
    return;
  }
  // Freed blocks stay in the arena for reuse by the same class and are not returned to the heap.
  free_[cls].push_back(p);
}

PostingTable::PostingTable() {
  for (auto& s : shards_) s = std::make_unique<Shard>();
}

PostingTable::~PostingTable() {
  if (shards_[0]) clear();
}

PostingTable::Key PostingTable::key_of(FieldId object, FieldId field, std::string_view text) {
  // The object id fills the high 32 bits and the field the low 32. Mixing this key into the text
  // hash spreads one text across different fields.
  uint64_t fk = (uint64_t{object} << 32) | field;
  uint64_t h = std::hash<std::string_view>{}(text);
  h ^= fk * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 32;
  h *= 0x94D049BB133111EBULL;
  return Key{fk, h};
}

void PostingTable::Shard::grow(size_t min_slots) {
  // Sizes start at 256 and double, so they stay powers of two, which the `& (size - 1)` wraparound
  // in probing requires.
  size_t want = slots.empty() ? 256 : slots.size() * 2;
  while (want < min_slots) want *= 2;
  std::vector<PostingEntry*> old = std::move(slots);
  slots.assign(want, nullptr);
  for (PostingEntry* e : old) {
    if (!e) continue;
    size_t i = slot_of(e->hash_);
    while (slots[i]) i = (i + 1) & (slots.size() - 1);
    slots[i] = e;
  }
}

void PostingTable::reserve(size_t entries) {
  // Grows a shard when its expected share would load it past 3/4. For example, a share of 300
  // needs 401 slots, so the shard grows to 512.
  size_t per_shard = entries / kShards + 1;
  for (auto& s : shards_) {
    if (s->slots.size() * 3 < per_shard * 4) s->grow(per_shard * 4 / 3 + 1);
  }
}

size_t PostingTable::size() const {
  size_t n = 0;
  for (const auto& s : shards_) n += s->size;
  return n;
}

PostingEntry* PostingTable::find(FieldId object, FieldId field, std::string_view text) const {
  return find(key_of(object, field, text), text);
}

PostingEntry* PostingTable::find(const Key& k, std::string_view text) const {
  const Shard& s = *shards_[k.shard()];
  // An empty shard may have no slot array at all, so it returns before probing. Otherwise probing
  // ends because the load stays below 3/4, which leaves an empty slot.
  if (s.size == 0) return nullptr;
  for (size_t i = s.slot_of(k.hash);; i = (i + 1) & (s.slots.size() - 1)) {
    PostingEntry* e = s.slots[i];
    if (!e) return nullptr;
    if (e->hash_ == k.hash && e->field_key_ == k.field_key && e->text() == text) return e;
  }
}

PostingEntry* PostingTable::find_or_create(FieldId object, FieldId field, std::string_view text) {
  return find_or_create(key_of(object, field, text), text);
}

PostingEntry* PostingTable::find_or_create(const Key& k, std::string_view text) {
  Shard& s = *shards_[k.shard()];
  // Grows before inserting when one more entry would exceed 3/4 load. With 256 slots, the 193rd
  // entry triggers it, since 193·4 = 772 > 768. An empty shard grows to 256 on its first insert.
  if ((s.size + 1) * 4 > s.slots.size() * 3) s.grow(0);
  size_t i = s.slot_of(k.hash);
  for (;; i = (i + 1) & (s.slots.size() - 1)) {
    PostingEntry* e = s.slots[i];
    if (!e) break;
    if (e->hash_ == k.hash && e->field_key_ == k.field_key && e->text() == text) return e;
  }
  void* mem = s.arena.allocate(sizeof(PostingEntry) + text.size());
  auto* e = new (mem) PostingEntry(k.field_key, k.hash, text);
  s.slots[i] = e;
  ++s.size;
  return e;
}

void PostingTable::destroy(Shard& shard, PostingEntry* e) {
  size_t bytes = sizeof(PostingEntry) + e->len_;
  e->~PostingEntry();
  shard.arena.release(e, bytes);
}

void PostingTable::erase(PostingEntry* entry) {
  // The shard is taken from the hash's top four bits.
  Shard& s = *shards_[static_cast<size_t>(entry->hash_ >> 60)];
  size_t mask = s.slots.size() - 1;
  size_t i = s.slot_of(entry->hash_);
  while (s.slots[i] != entry) i = (i + 1) & mask;
  // Backward-shift deletion keeps every probe chain unbroken.
  size_t j = i;
  while (true) {
    j = (j + 1) & mask;
    PostingEntry* e = s.slots[j];
    if (!e) break;
    size_t home = s.slot_of(e->hash_);
    // An entry at j may stay only if its home lies cyclically in (i, j]. For example, with mask 7,
    // hole 6, j = 1 and home 7, the entry stays, while home 3 would move it into the hole.
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    s.slots[i] = e;
    i = j;
  }
  s.slots[i] = nullptr;
  --s.size;
  destroy(s, entry);
}

// Destroys every entry but keeps the slot arrays and the arena's chunks.
void PostingTable::clear() {
  for (auto& s : shards_) {
    for (PostingEntry*& e : s->slots) {
      if (!e) continue;
      destroy(*s, e);
      e = nullptr;
    }
    s->size = 0;
  }
}

size_t PostingTable::heap_bytes() const {
  size_t bytes = 0;
  for (const auto& s : shards_)
    bytes += s->slots.capacity() * sizeof(PostingEntry*) + s->arena.heap_bytes();
  // Adds each posting's own heap memory on top of the slot arrays and arena.
  for_each([&](const PostingEntry& e) { bytes += e.posting().heap_bytes(); });
  return bytes;
}

}  // namespace tavrenlok::query_engine
