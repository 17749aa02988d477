// Private mode: the user setting "privacy" carries both the lock
// ("privateMode" true unlocks) and the ids marked private per object under
// "privateData". A private collection or tag makes its whole branch
// private. While the lock holds, the plans refuse changes that touch
// private content.
// Thread-safety: pure.
#pragma once

#include "mutation_plans/graph.h"

namespace tavrenlok::mutation_plans {

// True unless "privacy"."privateMode" is the boolean true.
bool private_mode_locked(const EntityGraph& g);

// The ids listed under "privacy"."privateData".<object>: text entries
// trimmed, empty ones and repeats dropped, in list order.
IdList listed_private_ids(const EntityGraph& g, std::string_view object);

// The listed ids of the object and every record of the object below one of
// them, following parent texts exactly as stored.
IdSet private_branch_ids(const EntityGraph& g, std::string_view object);
IdSet private_branch_ids(const RecordMap& records, const IdList& roots);

struct PrivateSets {
  IdSet bookmarks;    // listed private bookmarks
  IdSet collections;  // private collection branches
  IdSet tags;         // private tag branches
  static PrivateSets of(const EntityGraph& g);
  // Nothing is listed as private: no record can be private.
  bool empty() const { return bookmarks.empty() && collections.empty() && tags.empty(); }
};

// The record's own id is listed, its parent is a private collection, it
// carries a private tag or pins a private collection (texts as stored).
bool is_private_record(const Record& r, const IdSet& own, const IdSet& collections,
                       const IdSet& tags);
inline bool is_private_record(const Record& r, const PrivateSets& p) {
  return is_private_record(r, p.bookmarks, p.collections, p.tags);
}

}  // namespace tavrenlok::mutation_plans
