// Virtual time: a 64-bit count of 1/128 MHz base units. Every clock of the board
// (HSI and crystal 8 MHz, PLL multiples up to 128 MHz, the 40 kHz LSI and the
// dividers below them) is a whole number of units, so one CPU cycle at 32 MHz is
// exactly 4 units. Nothing in the simulator reads the wall clock.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

using Time = uint64_t;

constexpr Time kUnitsPerSecond = 128'000'000;
constexpr Time kNever = UINT64_MAX;

constexpr Time seconds(double s) { return static_cast<Time>(s * kUnitsPerSecond + 0.5); }
constexpr Time millis(uint64_t ms) { return ms * (kUnitsPerSecond / 1000); }
constexpr Time micros(uint64_t us) { return us * (kUnitsPerSecond / 1000000); }
inline double to_seconds(Time t) { return static_cast<double>(t) / kUnitsPerSecond; }

// Length of one period of a clock of hz, in units (at least 1).
inline Time period_of(uint64_t hz) {
  if (hz == 0) return kNever;
  Time p = (kUnitsPerSecond + hz / 2) / hz;
  return p == 0 ? 1 : p;
}

// "12.345678 s" style rendering used by logs.
std::string format_time(Time t);

// Parses "10s", "500ms", "250us", "2min", also with a decimal fraction ("1.5s",
// "0.25ms"); false for anything else: no sign, no spaces, nothing that
// reaches kNever.
bool parse_duration(const std::string& text, Time& out);

}  // namespace sim
