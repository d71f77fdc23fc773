// Rendering and parsing of virtual time values.
#include "vtime.h"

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

bool parse_duration(const std::string& text, Time& out) {
  size_t i = 0;
  unsigned long long value = 0;
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (value > 1'000'000'000'000ull) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    i++;
  }
  const std::string unit = text.substr(i);
  Time per;
  if (unit == "s") per = kUnitsPerSecond;
  else if (unit == "ms") per = kUnitsPerSecond / 1000;
  else if (unit == "us") per = kUnitsPerSecond / 1000000;
  else if (unit == "min") per = 60 * kUnitsPerSecond;
  else return false;
  if (value > kNever / per) return false;
  out = value * per;
  return true;
}

}  // namespace sim
