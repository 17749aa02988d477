// Interned field names: every member key of a stored value is a small
// integer (FieldId) that stands for its text, so documents hold 4 bytes per
// key instead of the key itself and lookups compare integers.
//
// The table only grows; an id, once handed out, names the same text for
// the life of the process. Thread-safe: interning and lookups may run on
// any thread. Each thread keeps a private cache in front of the shared
// table, so the hot paths take no lock once a name has been seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrenlok::query_engine {

using FieldId = uint32_t;

class FieldNames {
 public:
  // The id of `name`, creating it on first use.
  static FieldId intern(std::string_view name);
  // The id of `name` when some value has used it; none otherwise (then no
  // stored object can hold a member of that name).
  static std::optional<FieldId> find(std::string_view name);
  // The text of an id handed out by intern(). Lock-free.
  static std::string_view name(FieldId id);
};

}  // namespace tavrenlok::query_engine

// The FieldId of a literal name, interned once per call site.
#define TAV_FIELD_ID(literal)                                                     \
  ([]() -> ::tavrenlok::query_engine::FieldId {                                  \
    static const ::tavrenlok::query_engine::FieldId id =                         \
        ::tavrenlok::query_engine::FieldNames::intern(literal);                  \
    return id;                                                                   \
  }())
