// The page of record ids get_data answers: the colour order when the
// filters hold a colour condition, the manual order of a dashboard, or the
// prepared order of a field (ascending or descending), cut at an offset.
//
// Thread-safety: reads the index only; the caller holds its read lock.
#pragma once

#include <roaring/roaring.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "query_engine/colour.h"
#include "query_engine/query_index.h"
#include "query_engine/string_hash.h"

namespace tavrenlok::query_engine {

// The target of the first "imageColor" leaf met depth first (through
// "query", "filters" and "filter"), whatever groups lie above it.
std::optional<ColourTarget> find_colour_target(const Json& node);

// The result's record ids by ascending colour distance from the tree's
// colour target (no colour last, ties by record id); none when the tree
// holds no colour target.
std::optional<std::vector<std::string>> colour_order(const QueryIndex& index, const Roaring& result,
                                                     const Json* tree);

std::vector<std::string> page_of_order(const std::vector<std::string>& ids, uint32_t offset,
                                       uint32_t page_size);

// The page of the field's prepared order (the createdAt order when the
// field has none; empty when neither exists), descending only for "desc"
// in any ASCII case.
std::vector<std::string> field_order_page(const QueryIndex& index, std::string_view object,
                                          const Roaring& result, std::string_view field,
                                          std::string_view direction, uint32_t offset,
                                          uint32_t page_size);

// The page of the manual order: the dashboard's stored positions, else
// 1000 per place in the newest-first createdAt order, else last; ties by
// record id.
std::vector<std::string> manual_order_page(const QueryIndex& index, std::string_view object,
                                           const Roaring& result,
                                           const StringMap<double>& dashboard_order,
                                           uint32_t offset, uint32_t page_size);

}  // namespace tavrenlok::query_engine
