// The values of scenario files as the runner reads them from yaml-cpp's nodes:
// durations, numbers, yes/no, the board's buttons, keys, devices and levels,
// measured values with their tolerance, and the fields of a map, each checked
// whole; what is wrong is Malformed, naming the file's line. Also a duration
// written back exactly, as the recorder writes its waits.
#pragma once
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

#include "board/board_options.h"
#include "core/vtime.h"
#include "parts/buttons.h"
#include "parts/ps2_mouse.h"

namespace sim::scenario {

// What makes a file malformed, and its line (0: the file as a whole).
struct Malformed {
  int line;
  std::string what;
};

inline int line_of(const YAML::Node& n) { return n.Mark().line + 1; }

Time duration_of(const YAML::Node& n, const char* what);
// The longest a step may wait or run: a day of virtual time. Anything longer
// is a slip of the unit, and would keep the host busy for hours.
constexpr Time kLongestStep = seconds(24 * 3600);
Time step_duration_of(const YAML::Node& n, const char* what);
// now + d, held at kNever where the sum would not fit.
inline Time later(Time now, Time d) { return d > kNever - now ? kNever : now + d; }
// A duration in milliseconds, exact to the unit of virtual time ("12.5ms").
std::string exact_duration(Time t);

// The keys of a map, each once: a key given twice is malformed (YAML readers
// would quietly take one of them).
void check_unique_keys(const YAML::Node& map);
// The field a step's map needs.
YAML::Node need(const YAML::Node& map, const char* key, const std::string& step);
int int_of(const YAML::Node& n, const char* what);
bool bool_of(const YAML::Node& n, const char* what);
// A pin's level: high or low (either case) as 1 or 0, else the number given.
int level_of(const YAML::Node& n);

int millivolts_of(const YAML::Node& n);
// The line test connector: true when it loops the lines back.
bool lines_of(const YAML::Node& n);
Ps2Device ps2_of(const YAML::Node& n);
MouseButton mouse_button_of(const YAML::Node& n);
// The switch SA2: true for the encoder.
bool sa2_of(const YAML::Node& n);
Button button_of(const YAML::Node& n);
// The name of a key the PS/2 keyboard has.
std::string key_name_of(const YAML::Node& n);

// A measured value's expectation, "27%±1" or "7.9ms+-0.2": the value, its
// unit, and a tolerance in the same unit (without one, 0.5 percentage points
// for a duty and 1 % of a period).
struct Tolerance {
  double value = 0, within = 0;  // per cent, or seconds
  std::string text;
  bool holds(double v) const { return v >= value - within - 1e-12 && v <= value + within + 1e-12; }
};
Tolerance tolerance_of(const YAML::Node& n, bool percent);

// How long a press holds its button down and then leaves it up, where the
// file's `press:` or the step itself says: BoardInput::kPersonsPress each
// otherwise.
struct PressTiming {
  std::optional<Time> down, up;
};
PressTiming press_timing_of(const YAML::Node& v);

// The names of the fields a step's map takes, as a step kind declares them.
struct Fields {
  static constexpr size_t kMax = 8;
  const char* names[kMax] = {};
  size_t count = 0;
  constexpr Fields(std::initializer_list<const char*> list) {
    for (const char* n : list) names[count++] = n;
  }
  bool has(const std::string& name) const {
    for (size_t i = 0; i < count; i++)
      if (name == names[i]) return true;
    return false;
  }
  // "row, text, contains and col"
  std::string listed() const {
    std::string s;
    for (size_t i = 0; i < count; i++) s += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::string(names[i]);
    return s;
  }
};

// A map of fields, each once and each one of those it may have: else it is
// malformed, naming the field and the fields `name` takes.
void check_fields(const YAML::Node& map, const Fields& fields, const std::string& name);

}  // namespace sim::scenario
