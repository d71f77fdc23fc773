// Rendering and parsing of virtual time values.
#include "core/vtime.h"

#include <cctype>
#include <cstdio>

namespace sim {

std::string format_time(Time t) {
  char buf[48];
  unsigned long long whole = t / kUnitsPerSecond;
  unsigned long long frac = (t % kUnitsPerSecond) * 1000000ull / kUnitsPerSecond;
  std::snprintf(buf, sizeof buf, "%llu.%06llu s", whole, frac);
  return buf;
}

// A whole part and an optional fraction ("1.5s", "0.25ms") are read exactly,
// without floating point, and rounded to the nearest unit; a value that does
// not fit below kNever (which means "never") is refused, as are signs and
// spaces.
bool parse_duration(const std::string& text, Time& out) {
  using Wide = unsigned __int128;
  size_t i = 0;
  Wide whole = 0;
  auto digit = [&](size_t at) { return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); };
  if (!digit(0)) return false;
  for (; digit(i); i++) {
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
    if (whole > kNever) return false;
  }
  Wide frac = 0, frac_scale = 1;
  if (i < text.size() && text[i] == '.') {
    i++;
    if (!digit(i)) return false;
    // Digits past the 18th cannot change a count of units.
    for (int n = 0; digit(i); i++, n++)
      if (n < 18) {
        frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
        frac_scale *= 10;
      }
  }
  const std::string unit = text.substr(i);
  Time per;
  if (unit == "s") per = kUnitsPerSecond;
  else if (unit == "ms") per = kUnitsPerSecond / 1000;
  else if (unit == "us") per = kUnitsPerSecond / 1000000;
  else if (unit == "min") per = 60 * kUnitsPerSecond;
  else return false;
  const Wide units = whole * per + (frac * per + frac_scale / 2) / frac_scale;
  if (units >= kNever) return false;
  out = static_cast<Time>(units);
  return true;
}

}  // namespace sim
