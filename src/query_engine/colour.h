// Colour conditions: the target colour and accuracy a filter value names,
// the distance threshold an accuracy allows, and the match of a document
// colour against a target. Pure; thread-safe.
#pragma once

#include <optional>

#include "common/json.h"
#include "query_engine/value_text.h"

namespace tavrenlok::query_engine {

struct ColourTarget {
  Lab colour;
  double accuracy = 80.0;
};

// An object {"color": text, "accuracy": number} or a colour text; only the
// first comma-separated part of the text counts.
std::optional<ColourTarget> colour_filter_value(const json::Json& value);

// 100 - min(100, max(80, accuracy)): from 0 to 20.
double colour_threshold(double accuracy);

double colour_distance(const Lab& a, const Lab& b);

// A colour within the target's threshold (a distance that is not a number
// never matches).
bool colour_matches(const ColourTarget& target, const Lab& colour);

}  // namespace tavrenlok::query_engine
