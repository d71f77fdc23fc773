// The values of scenario files as the runner reads them; see values.h.
#include "app/scenario/values.h"

#include <strings.h>

#include <stdexcept>
#include <utility>

#include "app/scenario/text.h"
#include "parts/ps2_keyboard.h"

namespace sim::scenario {

// The scalar test comes first because as<std::string>() on a list or map would throw YAML's own
// exception instead of Malformed with a line.
Time duration_of(const YAML::Node& n, const char* what) {
  Time t = 0;
  if (!n.IsScalar() || !parse_duration(n.as<std::string>(), t))
    throw Malformed{line_of(n), std::string("bad duration for ") + what + " (use e.g. 2s, 500ms, 250us, 2min)"};
  return t;
}

// The limit itself is accepted; only a longer time is refused.
Time step_duration_of(const YAML::Node& n, const char* what) {
  const Time t = duration_of(n, what);
  if (t > kLongestStep) throw Malformed{line_of(n), std::string(what) + ": at most a day of virtual time (1440min)"};
  return t;
}

// Looking a key up yields just one of two equal entries, so the other would be lost silently. Only
// this level is checked: a nested map needs its own call, and a node that is no map passes.
void check_unique_keys(const YAML::Node& map) {
  if (!map.IsMap()) return;
  std::vector<std::pair<std::string, int>> seen;  // key, line
  for (const auto& entry : map) {
    const std::string key = entry.first.Scalar();
    for (const auto& [k, line] : seen)
      if (k == key)
        throw Malformed{line_of(entry.first),
                        "duplicate key " + quote_name(key) + " (first at line " + std::to_string(line) + ")"};
    seen.push_back({key, line_of(entry.first)});
  }
}

YAML::Node need(const YAML::Node& map, const char* key, const std::string& step) {
  // IsMap is tested first because indexing a scalar throws in yaml-cpp. A key written with an
  // empty value counts as present, so refusing it is left to whatever converts the value.
  if (!map.IsMap() || !map[key]) throw Malformed{line_of(map), "step '" + step + "' needs the field '" + key + "'"};
  return map[key];
}

int int_of(const YAML::Node& n, const char* what) {
  try {
    return n.as<int>();
  } catch (const YAML::Exception&) {
    throw Malformed{line_of(n), std::string("bad number for ") + what};
  }
}

bool bool_of(const YAML::Node& n, const char* what) {
  try {
    return n.as<bool>();
  } catch (const YAML::Exception&) {
    throw Malformed{line_of(n), std::string("bad yes/no value for ") + what};
  }
}

int level_of(const YAML::Node& n) {
  // A list or map becomes an empty word, matches neither name and fails in as<int>(), so one
  // message covers it as well.
  const std::string word = n.IsScalar() ? n.Scalar() : std::string();
  if (strcasecmp(word.c_str(), "high") == 0) return 1;
  if (strcasecmp(word.c_str(), "low") == 0) return 0;
  try {
    return n.as<int>();
  } catch (const YAML::Exception&) {
    throw Malformed{line_of(n), "bad level " + quote_name(word) + " (1 or high, 0 or low)"};
  }
}

int millivolts_of(const YAML::Node& n) {
  int mv = 0;
  if (!n.IsScalar() || !parse_millivolts(n.as<std::string>(), mv))
    throw Malformed{line_of(n), "bad voltage for the analog input (0 to 3300 mV, like 1650mV or 1.2V)"};
  return mv;
}

// True means loopback. The words must match exactly, unlike those of level_of, which ignores case.
bool lines_of(const YAML::Node& n) {
  const std::string v = n.IsScalar() ? n.as<std::string>() : std::string();
  if (v == "loopback") return true;
  if (v == "open") return false;
  throw Malformed{line_of(n), "lines: takes 'loopback' or 'open'"};
}

// Returns seconds for a period and percentage points for a duty. "7.9ms±0.2" splits into 7.9, the
// unit ms and 0.2, giving value 0.0079 and within 0.0002. The tolerance is in the value's unit and
// carries none itself, so "7.9ms±0.2ms" is refused.
Tolerance tolerance_of(const YAML::Node& n, bool percent) {
  const char* what = percent ? "duty: like \"27%±1\" (percentage points)" : "period: like \"7.9ms±0.2\"";
  const std::string text = n.IsScalar() ? n.as<std::string>() : std::string();
  size_t at = 0;
  Tolerance t;
  t.text = text;
  try {
    t.value = std::stod(text, &at);
  } catch (const std::exception&) {
    throw Malformed{line_of(n), std::string("bad ") + what};
  }
  double scale = 1;
  // The unit must follow the number directly: in "7.9 ms" the rest starts with a space and matches
  // nothing.
  const std::string rest = text.substr(at);
  size_t unit_len = 0;
  for (const auto& [u, s] : std::vector<std::pair<std::string, double>>{{"%", 1}, {"us", 1e-6}, {"ms", 1e-3}, {"s", 1}})
    if (rest.compare(0, u.size(), u) == 0 && (u == "%") == percent) {
      scale = s;
      unit_len = u.size();
      break;
    }
  if (unit_len == 0) throw Malformed{line_of(n), std::string("bad ") + what};
  std::string tol = rest.substr(unit_len);
  if (tol.empty()) {
    // With no tolerance written, a duty may be off by half a point and a period by 1%: "8ms"
    // allows 0.08, still in ms here.
    t.within = percent ? 0.5 : t.value * 0.01;
  } else {
    // These are the two UTF-8 bytes of ±; +- is the ASCII spelling of the same.
    if (tol.rfind("\xC2\xB1", 0) == 0) tol = tol.substr(2);
    else if (tol.rfind("+-", 0) == 0) tol = tol.substr(2);
    else throw Malformed{line_of(n), std::string("bad ") + what};
    try {
      size_t used = 0;
      t.within = std::stod(tol, &used);
      // Thrown only to reach the catch below, so trailing text and a negative tolerance get the
      // same message as a number that cannot be read.
      if (used != tol.size() || t.within < 0) throw std::invalid_argument("tail");
    } catch (const std::exception&) {
      throw Malformed{line_of(n), std::string("bad ") + what};
    }
  }
  // Scaling comes last because both numbers are in the written unit up to here; scaling value
  // earlier would make the 1% default shrink twice.
  t.value *= scale;
  t.within *= scale;
  return t;
}

Ps2Device ps2_of(const YAML::Node& n) {
  Ps2Device d;
  if (!n.IsScalar() || !parse_ps2_device(n.as<std::string>(), d))
    throw Malformed{line_of(n), "ps2: takes 'keyboard', 'mouse' or 'none'"};
  return d;
}

MouseButton mouse_button_of(const YAML::Node& n) {
  MouseButton b;
  if (!n.IsScalar() || !parse_mouse_button(n.as<std::string>(), b))
    throw Malformed{line_of(n), "bad mouse button (left, right or middle)"};
  return b;
}

// True means the encoder, false PS/2.
bool sa2_of(const YAML::Node& n) {
  const std::string v = n.IsScalar() ? n.as<std::string>() : std::string();
  if (v == "encoder") return true;
  if (v == "ps2") return false;
  throw Malformed{line_of(n), "sa2: takes 'ps2' or 'encoder'"};
}

Button button_of(const YAML::Node& n) {
  Button b;
  if (!n.IsScalar() || !parse_button(n.as<std::string>(), b))
    throw Malformed{line_of(n), "bad button (SELECT, UP, DOWN, LEFT or RIGHT)"};
  return b;
}

std::string key_name_of(const YAML::Node& n) {
  // The key is looked up only to prove that the name exists; the caller gets the name as written.
  Ps2Key key;
  if (!n.IsScalar() || !ps2_key_by_name(n.as<std::string>(), key))
    throw Malformed{line_of(n), "no PS/2 key " + quote_name(n.IsScalar() ? n.as<std::string>() : std::string()) +
                                    " (ENTER, ESC, UP, DOWN, LEFT, RIGHT, BACKSPACE, DELETE, F1-F12, LSHIFT, "
                                    "RSHIFT, SPACE, or one character)"};
  return n.as<std::string>();
}

PressTiming press_timing_of(const YAML::Node& v) {
  PressTiming t;
  if (v["down"]) t.down = step_duration_of(v["down"], "down");
  if (v["up"]) t.up = step_duration_of(v["up"], "up");
  // Only down is held to this: an up of 0 is accepted. A field left out keeps the default of
  // PressTiming.
  if (t.down && *t.down == 0) throw Malformed{line_of(v["down"]), "press: down must be longer than 0"};
  return t;
}

// Makes a misspelt field an error instead of a setting that is silently ignored. Duplicates are
// looked for first, so they are reported ahead of an unknown field.
void check_fields(const YAML::Node& map, const Fields& fields, const std::string& name) {
  check_unique_keys(map);
  for (const auto& f : map) {
    const std::string field = f.first.as<std::string>();
    if (!fields.has(field))
      throw Malformed{line_of(f.first), name + " takes " + fields.listed() + ", not " + quote_name(field)};
  }
}

std::string exact_duration(Time t) {
  // A unit is 1/128000 ms: ten decimal places hold it exactly.
  constexpr Time kPerMs = kUnitsPerSecond / 1000;
  std::string s = std::to_string(t / kPerMs);
  // The factor is a whole number, 10^10 / 128000 = 78125, so nothing is rounded. For 192000 units
  // the quotient is 1 and the remainder 64000 gives 5000000000, which ends as "1.5ms".
  const uint64_t frac = (t % kPerMs) * (10'000'000'000ull / kPerMs);
  if (frac != 0) {
    char digits[16];
    // The padding to ten digits keeps the leading zeros: one unit is 0000078125, hence
    // "0.0000078125ms". As frac is not 0, stripping the trailing zeros stops before the string is
    // empty.
    std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "ms";
}

}  // namespace sim::scenario
