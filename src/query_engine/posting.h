// A set of document ids that adapts its form to its size: up to two ids
// inline, a small sorted array up to kArrayMax ids, and a compressed Roaring
// bitmap beyond. Most postings of the index hold one document (record ids,
// creation times, word tokens), where a bitmap would cost ~150 bytes.
//
// Readers combine postings with bitmaps through or_into / and_into /
// to_roaring; iteration is in ascending id order. Thread-safety: a plain
// value; const access is safe from several threads.
#pragma once

#include <roaring/roaring.hh>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrenlok::query_engine {

using DocId = uint32_t;

class Posting {
 public:
  static constexpr uint32_t kArrayMax = 64;

  Posting() = default;
  Posting(const Posting&) = delete;
  Posting& operator=(const Posting&) = delete;
  ~Posting();

  // True when the id was not there yet.
  bool add(DocId id);
  // True when the id was there.
  bool remove(DocId id);
  bool contains(DocId id) const;
  uint64_t cardinality() const;
  bool empty() const { return cardinality() == 0; }

  Roaring to_roaring() const;
  void or_into(Roaring& out) const;
  // `out` &= this set.
  void and_into(Roaring& out) const;
  std::vector<DocId> ids() const;

  template <typename F>
  void for_each(F&& f) const {
    if (cap_ == kBitmap) {
      for (uint32_t id : *bitmap_) f(id);
    } else {
      const DocId* p = cap_ == 0 ? inline_ : array_;
      for (uint32_t i = 0; i < size_; ++i) f(p[i]);
    }
  }

  bool is_bitmap() const { return cap_ == kBitmap; }
  size_t heap_bytes() const;

 private:
  static constexpr uint32_t kBitmap = UINT32_MAX;
  DocId* data() { return cap_ == 0 ? inline_ : array_; }
  const DocId* data() const { return cap_ == 0 ? inline_ : array_; }
  void to_bitmap();
  void to_array();

  uint32_t size_ = 0;  // inline and array forms
  uint32_t cap_ = 0;   // 0 = inline, kBitmap = bitmap, else array capacity
  union {
    DocId inline_[2];
    DocId* array_;
    Roaring* bitmap_;
  };
};

}  // namespace tavrenlok::query_engine
