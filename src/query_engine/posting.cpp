// Adaptive postings: see posting.h.
#include "query_engine/posting.h"

#include <algorithm>
#include <cstring>

namespace tavrenlok::query_engine {

// cap_ selects the live union member. The inline form owns no heap memory.
Posting::~Posting() {
  if (cap_ == kBitmap) {
    delete bitmap_;
  } else if (cap_ != 0) {
    delete[] array_;
  }
}

// Copies the current ids, inline or array, before freeing the array. size_ is zeroed because the
// bitmap form does not use it.
void Posting::to_bitmap() {
  auto* b = new Roaring();
  b->addMany(size_, data());
  if (cap_ != 0) delete[] array_;
  bitmap_ = b;
  cap_ = kBitmap;
  size_ = 0;
}

// The capacity is at least 4, so a later add into a near-empty array has room.
void Posting::to_array() {
  uint64_t n = bitmap_->cardinality();
  uint32_t cap = std::max<uint32_t>(4, static_cast<uint32_t>(n));
  auto* a = new DocId[cap];
  bitmap_->toUint32Array(a);
  delete bitmap_;
  array_ = a;
  cap_ = cap;
  size_ = static_cast<uint32_t>(n);
}

// Keeps the ids sorted by inserting at the binary-search position, and rejects duplicates. The
// inline form counts as capacity 2, and capacities double from there: 2, 4, 8, up to 64. The 65th
// distinct id, arriving at a full array of 64, switches the form to a bitmap.
bool Posting::add(DocId id) {
  if (cap_ == kBitmap) return bitmap_->addChecked(id);
  DocId* p = data();
  DocId* pos = std::lower_bound(p, p + size_, id);
  if (pos != p + size_ && *pos == id) return false;
  size_t at = static_cast<size_t>(pos - p);
  uint32_t cap = cap_ == 0 ? 2 : cap_;
  if (size_ == cap) {
    if (size_ >= kArrayMax) {
      to_bitmap();
      bitmap_->add(id);
      return true;
    }
    uint32_t ncap = cap * 2;
    auto* a = new DocId[ncap];
    std::memcpy(a, p, size_ * sizeof(DocId));
    if (cap_ != 0) delete[] array_;
    array_ = a;
    cap_ = ncap;
    p = a;
  }
  std::memmove(p + at + 1, p + at, (size_ - at) * sizeof(DocId));
  p[at] = id;
  ++size_;
  return true;
}

bool Posting::remove(DocId id) {
  if (cap_ == kBitmap) {
    if (!bitmap_->removeChecked(id)) return false;
    // A bitmap returns to an array only at kArrayMax/4 (16) ids. Adding and removing around 64
    // therefore does not flip the form back and forth.
    if (bitmap_->cardinality() <= kArrayMax / 4) to_array();
    return true;
  }
  DocId* p = data();
  DocId* pos = std::lower_bound(p, p + size_, id);
  if (pos == p + size_ || *pos != id) return false;
  std::memmove(pos, pos + 1, (p + size_ - pos - 1) * sizeof(DocId));
  --size_;
  // Back to inline at two or fewer ids. The survivors are copied out before the array they live in
  // is freed.
  if (cap_ != 0 && size_ <= 2) {
    DocId keep[2] = {p[0], p[1]};
    delete[] array_;
    cap_ = 0;
    inline_[0] = keep[0];
    inline_[1] = keep[1];
  }
  return true;
}

bool Posting::contains(DocId id) const {
  if (cap_ == kBitmap) return bitmap_->contains(id);
  const DocId* p = data();
  return std::binary_search(p, p + size_, id);
}

uint64_t Posting::cardinality() const {
  return cap_ == kBitmap ? bitmap_->cardinality() : size_;
}

Roaring Posting::to_roaring() const {
  if (cap_ == kBitmap) return *bitmap_;
  return Roaring(size_, data());
}

void Posting::or_into(Roaring& out) const {
  if (cap_ == kBitmap) {
    out |= *bitmap_;
  } else {
    out.addMany(size_, data());
  }
}

void Posting::and_into(Roaring& out) const {
  if (cap_ == kBitmap) {
    out &= *bitmap_;
  } else {
    // An array posting first builds a temporary bitmap to intersect with.
    out &= Roaring(size_, data());
  }
}

std::vector<DocId> Posting::ids() const {
  std::vector<DocId> out;
  out.reserve(cardinality());
  for_each([&](DocId id) { out.push_back(id); });
  return out;
}

size_t Posting::heap_bytes() const {
  if (cap_ == kBitmap) return sizeof(Roaring) + bitmap_->getSizeInBytes(false);
  return cap_ == 0 ? 0 : cap_ * sizeof(DocId);
}

}  // namespace tavrenlok::query_engine
