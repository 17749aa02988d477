// Colour conditions: see colour.h.
#include "query_engine/colour.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "query_engine/ciede2000.h"
#include "query_engine/unicode.h"

namespace tavrenlok::query_engine {

// The accuracy stays at 80 when it is absent or is not a JSON number, so "95" given as text keeps
// 80; a value that is neither an object nor a string names no target.
std::optional<ColourTarget> colour_filter_value(const json::Json& value) {
  std::string text;
  double accuracy = 80.0;
  if (value.is_object()) {
    auto colour = value.find("color");
    if (colour == value.end() || !colour->is_string()) return std::nullopt;
    text = colour->get<std::string>();
    auto acc = value.find("accuracy");
    if (acc != value.end() && acc->is_number()) accuracy = acc->get<double>();
  } else if (value.is_string()) {
    text = value.get<std::string>();
  } else {
    return std::nullopt;
  }
  // Trim, strip double quotes at both ends, keep what precedes the first comma: `
  // "#ff0000,#00ff00" ` becomes `#ff0000`.
  std::string_view t = unicode::trim(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  t = t.substr(0, t.find(','));
  auto lab = hex_color_to_lab(t);
  if (!lab) return std::nullopt;
  return ColourTarget{*lab, accuracy};
}

// 95 gives 5; 50 is raised to 80 and gives 20; 150 is cut to 100 and gives 0.
double colour_threshold(double accuracy) {
  return 100.0 - std::min(100.0, std::max(80.0, accuracy));
}

double colour_distance(const Lab& a, const Lab& b) { return ciede2000(a.l, a.a, a.b, b.l, b.a, b.b); }

bool colour_matches(const ColourTarget& target, const Lab& colour) {
  // Inclusive, so a threshold of 0 accepts only a distance of exactly 0.
  return colour_distance(target.colour, colour) <= colour_threshold(target.accuracy);
}

}  // namespace tavrenlok::query_engine
