// The value postings of the query index: one entry per (object, field,
// normalized value text) with the documents holding that value.
//
// Entries are allocated with their key text inline and never move, so a
// document can keep plain pointers to the entries it is posted under (its
// reverse list) and leave them in time proportional to its own values. The
// table is split into shards by hash, each with its own slots and memory,
// so that a bulk load can fill the shards from several threads at once.
// Each shard is open addressing over entry pointers with backward-shift
// deletion. Thread-safety: none of its own; the index lock guards it. In a
// bulk load, each shard is touched by one thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "query_engine/field_names.h"
#include "query_engine/posting.h"

namespace tavrenlok::query_engine {

class PostingEntry {
 public:
  FieldId object() const { return static_cast<FieldId>(field_key_ >> 32); }
  FieldId field() const { return static_cast<FieldId>(field_key_); }
  std::string_view text() const { return std::string_view(text_, len_); }
  Posting& posting() { return posting_; }
  const Posting& posting() const { return posting_; }

 private:
  friend class PostingTable;
  PostingEntry(uint64_t field_key, uint64_t hash, std::string_view text);
  uint64_t field_key_;
  uint64_t hash_;
  Posting posting_;
  uint32_t len_;
  char text_[1];  // len_ bytes follow (the allocation is sized for them)
};

// Entries are small and numerous: they come from chunks of memory with
// free lists per size, not one malloc each.
class EntryArena {
 public:
  EntryArena() = default;
  EntryArena(const EntryArena&) = delete;
  EntryArena& operator=(const EntryArena&) = delete;
  void* allocate(size_t bytes);
  void release(void* p, size_t bytes);
  size_t heap_bytes() const { return chunks_.size() * kChunk; }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kGrain = 16;
  static constexpr size_t kClasses = 32;  // up to 512 bytes
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t used_ = kChunk;
  std::vector<void*> free_[kClasses];
};

class PostingTable {
 public:
  static constexpr size_t kShards = 16;

  PostingTable();
  PostingTable(const PostingTable&) = delete;
  PostingTable& operator=(const PostingTable&) = delete;
  ~PostingTable();

  // The key of an entry, hashed once (bulk loads hash on other threads).
  struct Key {
    uint64_t field_key;
    uint64_t hash;
    size_t shard() const { return static_cast<size_t>(hash >> 60); }
  };
  static Key key_of(FieldId object, FieldId field, std::string_view text);

  PostingEntry* find(FieldId object, FieldId field, std::string_view text) const;
  PostingEntry* find(const Key& key, std::string_view text) const;
  PostingEntry* find_or_create(FieldId object, FieldId field, std::string_view text);
  PostingEntry* find_or_create(const Key& key, std::string_view text);
  // Removes and frees the entry (it must belong to this table).
  void erase(PostingEntry* entry);
  void clear();
  void swap(PostingTable& o) noexcept { shards_.swap(o.shards_); }
  // Room for about `entries` entries without growing.
  void reserve(size_t entries);
  size_t size() const;
  size_t heap_bytes() const;

  template <typename F>
  void for_each(F&& f) const {
    for (const auto& shard : shards_)
      for (PostingEntry* e : shard->slots)
        if (e) f(*e);
  }

 private:
  struct Shard {
    std::vector<PostingEntry*> slots;
    size_t size = 0;
    EntryArena arena;
    size_t slot_of(uint64_t hash) const { return static_cast<size_t>(hash) & (slots.size() - 1); }
    void grow(size_t min_slots);
  };
  void destroy(Shard& shard, PostingEntry* e);

  std::array<std::unique_ptr<Shard>, kShards> shards_;
};

}  // namespace tavrenlok::query_engine
