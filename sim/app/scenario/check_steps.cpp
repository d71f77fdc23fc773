// The steps that let the board run, look at it and check it: wait, the LCD's
// text (or a regular expression, patterns.h), pins, LEDs, the buzzer, resets,
// the UART's output, screenshots and golden images, the pulse output, the
// Ethernet settings; and the waits for a text, a pin or the UART's output.
// Each kind is a record of its own fields with
//   static K read(const YAML::Node& value, const std::string& name)
// reading them from the step's value (throwing Malformed), and
//   bool run(Runner&, Outcome&) const
// running the step on the board, false with the outcome filled in when an
// expectation fails. A step whose value is a map of fields declares them as
//   static constexpr Fields kFields{...};
// and the map is checked against them before read: a field it does not take, or
// a field given twice, is malformed. A step without kFields takes one value.
// A new kind is a record like these and one line of the table at the end.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/scenario/patterns.h"
#include "app/scenario/runner.h"
#include "app/scenario/steps.h"
#include "app/scenario/text.h"

namespace sim::scenario {

namespace {

// The board runs for a while.
struct WaitStep {
  Time duration;
  static WaitStep read(const YAML::Node& v, const std::string&) { return {step_duration_of(v, "wait")}; }
  bool run(Runner& r, Outcome&) const {
    r.board().run_for(duration);
    return true;
  }
};

// Which one of the fields that give a step its text the map has: one of
// one_of, that one alone. Two are malformed, and so is none.
const char* text_field(const YAML::Node& v, const std::string& step, std::initializer_list<const char*> one_of) {
  if (!v.IsMap()) throw Malformed{line_of(v), "step '" + step + "' needs a map of fields"};
  const char* given = nullptr;
  for (const char* f : one_of) {
    if (!v[f]) continue;
    if (given != nullptr) throw Malformed{line_of(v), std::string("give either '") + given + "' or '" + f + "'"};
    given = f;
  }
  if (given != nullptr) return given;
  std::string others;
  for (const char* f : one_of)
    if (f != *one_of.begin()) others += std::string(others.empty() ? "" : " or ") + "'" + f + "'";
  throw Malformed{line_of(v), "step '" + step + "' needs the field '" + *one_of.begin() + "' (or " + others + ")"};
}

// A step's text for the LCD, or its regular expression.
struct ScreenMatch {
  ScreenText text;
  std::optional<Pattern> pattern;
  void read(const YAML::Node& v, const char* field) {
    if (std::string(field) == "match") pattern = Pattern::read(v[field], "match");
    else set_text(text, v[field]);
  }
  // "\"1>Версия\"" or "/\d+ mV/".
  std::string shown() const { return pattern ? "/" + printable(pattern->text()) + "/" : "\"" + text.utf8 + "\""; }
  bool matches(Runner& r, int row, int col, Match how, std::string& seen) const {
    if (pattern) return pattern->matches(r.text(), row, col, how, seen);
    return r.matches(row, col, text.codes, how, seen);
  }

  // Where the step looked in vain, what would have found it, for the report:
  // a text the row shows other than as asked (not filling the row to its
  // end, or at another column), which `contains` finds; or another row that
  // shows it. Empty when no row does.
  std::string hint(Runner& r, int row, int col, Match how) const {
    std::string ignored;
    if (row < 0) return "";
    if (!pattern && !text.codes.empty() && how != Match::Anywhere) {
      for (int c = 0; c < LcdText::kCols; c++) {
        if (!matches(r, row, c, Match::At, ignored)) continue;
        const std::string at = "row " + std::to_string(row) + " shows " + shown() + " at col " + std::to_string(c);
        if (how == Match::WholeRow && (col == 0 || c == col)) return at + ": contains: " + shown() + " would match";
        return at + ": contains: " + shown() + " without col (or col: " + std::to_string(c) + ") would match";
      }
    }
    if (matches(r, row, 0, Match::Anywhere, ignored)) return "";
    for (int other = 0; other < LcdText::kRows; other++)
      if (other != row && matches(r, other, 0, Match::Anywhere, ignored))
        return "row " + std::to_string(other) + (pattern ? " has a match of it" : " contains it");
    return "";
  }
};

// The LCD's row shows the text from col on, the rest of it blank; or contains
// it, starting at col when one is given. A regular expression in place of the
// text matches the row as the text would.
struct ExpectTextStep {
  static constexpr Fields kFields{"row", "text", "contains", "match", "col"};
  int row = 0, col = 0;
  Match how = Match::WholeRow;
  ScreenMatch text;
  static ExpectTextStep read(const YAML::Node& v, const std::string& k) {
    if (!v.IsMap()) throw Malformed{line_of(v), "step '" + k + "' needs a map of fields"};
    // Two of the text's fields are malformed before a missing row.
    if (v["text"] || v["contains"] || v["match"]) text_field(v, k, {"text", "contains", "match"});
    ExpectTextStep s;
    s.row = int_of(need(v, "row", k), "row");
    const char* field = text_field(v, k, {"text", "contains", "match"});
    if (std::string(field) == "contains") s.how = v["col"] ? Match::At : Match::Anywhere;
    s.text.read(v, field);
    if (v["col"]) s.col = int_of(v["col"], "col");
    if (s.row < 0 || s.row > 7) throw Malformed{line_of(v), "row must be 0-7"};
    if (s.col < 0 || s.col > 20) throw Malformed{line_of(v), "col must be 0-20"};
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = "row " + std::to_string(row);
    if (how == Match::WholeRow && col != 0) o.expected += " from col " + std::to_string(col);
    o.expected +=
        std::string(how == Match::WholeRow ? (text.pattern ? " matching " : " ") : " containing ") + text.shown();
    if (how == Match::At) o.expected += " at col " + std::to_string(col);
    if (text.matches(r, row, col, how, o.seen)) return true;
    o.hint = text.hint(r, row, col, how);
    return false;
  }
};

// The board runs until the LCD's row (or any row) contains the text, or a
// match of the regular expression.
struct WaitTextStep {
  static constexpr Fields kFields{"text", "match", "row", "timeout"};
  int row = -1;
  ScreenMatch text;
  Time timeout = 0;
  static WaitTextStep read(const YAML::Node& v, const std::string& k) {
    WaitTextStep s;
    s.text.read(v, text_field(v, k, {"text", "match"}));
    if (v["row"]) s.row = int_of(v["row"], "row");
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    if (s.row < -1 || s.row > 7) throw Malformed{line_of(v), "row must be 0-7"};
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = (row >= 0 ? "row " + std::to_string(row) : std::string("a row")) + " containing " + text.shown() +
                 " within " + format_time(timeout);
    if (r.wait_for(timeout, [&] { return text.matches(r, row, 0, Match::Anywhere, o.seen); })) return true;
    o.hint = text.hint(r, row, 0, Match::Anywhere);
    return false;
  }
};

// A pin the board's steps look at, by its MCU name (PA0-PC15) or by a board
// name of its net (LED5, PWM_OUT1, UART_TX, BTN_UP, or LCD_LED and SW3 on the
// expander): the name as the file gives it, and the net.
struct BoardPin {
  std::string name, net;  // the net: an MCU pin, or an expander pin GPA0-GPB7
  static BoardPin read(const YAML::Node& n) {
    BoardPin p;
    p.name = n.as<std::string>();
    if (Mcu::has_pin(p.name)) p.net = p.name;
    const auto named = [&](const std::string& net) {
      for (const std::string& board_name : Board::board_names_of(net))
        if (board_name == p.name) p.net = net;
    };
    for (int bit = 0; bit < 48 && p.net.empty(); bit++)
      named(std::string("P") + "ABC"[bit / 16] + std::to_string(bit % 16));
    for (int bit = 0; bit < 16 && p.net.empty(); bit++) named((bit < 8 ? "GPA" : "GPB") + std::to_string(bit % 8));
    if (p.net.empty())
      throw Malformed{line_of(n), "no MCU pin or board net " + quote_name(p.name) +
                                      " (PA0-PC15, or a net such as LED5, PWM_OUT1 or UART_TX)"};
    return p;
  }
  Net& of(Board& b) const {
    return net[0] == 'G' ? b.expander_pin((net[2] == 'B' ? 8 : 0) + (net[3] - '0')) : b.pin(net);
  }
};

// A pin at a level.
struct ExpectPinStep {
  static constexpr Fields kFields{"pin", "level"};
  BoardPin pin;
  bool level = false;
  static ExpectPinStep read(const YAML::Node& v, const std::string& k) {
    ExpectPinStep s;
    s.pin = BoardPin::read(need(v, "pin", k));
    s.level = level_of(need(v, "level", k)) != 0;
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = pin.name + " at " + (level ? "1" : "0");
    const bool now = pin.of(r.board()).level();
    o.seen = pin.name + " at " + (now ? "1" : "0");
    return now == level;
  }
};

// The board runs until a pin is at a level, if only for an instant: the step
// ends within a millisecond of virtual time after that.
struct WaitPinStep {
  static constexpr Fields kFields{"pin", "level", "timeout"};
  BoardPin pin;
  bool level = false;
  Time timeout = 0;
  static WaitPinStep read(const YAML::Node& v, const std::string& k) {
    WaitPinStep s;
    s.pin = BoardPin::read(need(v, "pin", k));
    const YAML::Node level = need(v, "level", k);
    const int l = level_of(level);
    if (l != 0 && l != 1) throw Malformed{line_of(level), "level must be 0 or 1 (or low or high)"};
    s.level = l == 1;
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    Net& net = pin.of(r.board());
    // Nets keep their listeners: this one stops looking once the step is over.
    auto reached = std::make_shared<bool>(net.level() == level);
    auto looking = std::make_shared<bool>(true);
    net.listen([reached, looking, want = level](bool l) {
      if (*looking && l == want) *reached = true;
    });
    const auto at_level = [&] { return *reached; };
    const bool ok = r.wait_for(timeout, at_level, true);
    *looking = false;
    o.expected = pin.name + " at " + (level ? "1" : "0") + " within " + format_time(timeout);
    o.seen = pin.name + " at " + (net.level() ? "1" : "0");
    return ok;
  }
};

// An LED of the board, by its name on the board (LED2) or its number alone.
int led_of(const YAML::Node& n) {
  const std::string word = n.IsScalar() ? n.Scalar() : std::string();
  std::optional<int> number;
  try {
    number = n.as<int>();
  } catch (const YAML::Exception&) {}
  const std::vector<Board::LedWire>& leds = Board::led_wiring();
  std::string names;
  for (size_t i = 0; i < leds.size(); i++) {
    const std::string name = "LED" + std::to_string(leds[i].number);
    if (word == name || number == leds[i].number) return leds[i].number;
    names += (i == 0 ? "" : i + 1 == leds.size() ? " or " : ", ") + name;
  }
  throw Malformed{line_of(n), "no LED " + quote_name(word) + " (" + names + ", or the number alone)"};
}

// An LED of the board on or off.
struct ExpectLedStep {
  static constexpr Fields kFields{"led", "on"};
  int led = 0;
  bool on = false;
  static ExpectLedStep read(const YAML::Node& v, const std::string& k) {
    ExpectLedStep s;
    s.led = led_of(need(v, "led", k));
    s.on = bool_of(need(v, "on", k), "on");
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = "LED" + std::to_string(led) + (on ? " on" : " off");
    o.seen = "LED" + std::to_string(led) + (r.board().led(led) ? " on" : " off");
    return r.board().led(led) == on;
  }
};

// The buzzer sounding or silent.
struct ExpectBuzzerStep {
  static constexpr Fields kFields{"on"};
  bool on = false;
  static ExpectBuzzerStep read(const YAML::Node& v, const std::string& k) { return {bool_of(need(v, "on", k), "on")}; }
  bool run(Runner& r, Outcome& o) const {
    o.expected = std::string("buzzer ") + (on ? "on" : "off");
    o.seen = std::string("buzzer ") + (r.board().buzzer() ? "on" : "off");
    return r.board().buzzer() == on;
  }
};

// A reset of the MCU of that cause within the timeout, each reset counted once.
struct ExpectResetStep {
  static constexpr Fields kFields{"cause", "timeout"};
  ResetCause cause = ResetCause::Watchdog;
  Time timeout = 0;
  static ExpectResetStep read(const YAML::Node& v, const std::string& k) {
    ExpectResetStep s;
    const std::string cause = need(v, "cause", k).as<std::string>();
    if (cause == "watchdog") s.cause = ResetCause::Watchdog;
    else if (cause == "power-on" || cause == "power") s.cause = ResetCause::PowerOn;
    else if (cause == "external") s.cause = ResetCause::External;
    else throw Malformed{line_of(v), "bad reset cause " + quote_name(cause) + " (watchdog, power-on or external)"};
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = std::string("a ") + reset_cause_name(cause) + " reset within " + format_time(timeout);
    o.seen = "no such reset";
    return r.take_reset(cause, timeout);
  }
};

// The UART's output a step waits for: the bytes of a text (with the runner's
// escapes), or a match of a regular expression over the bytes read as
// Windows-1251.
struct UartMatch {
  std::string bytes;
  std::optional<Pattern> pattern;
  // The regular expression looks at the last 2 KiB of the output at most:
  // its matcher's time and stack grow with what it looks at.
  static constexpr size_t kLookBack = 2048;

  void read(const YAML::Node& v, const char* field) {
    if (std::string(field) == "match") pattern = Pattern::read(v[field], "match");
    else if (!unescape(v[field].as<std::string>(), bytes)) throw Malformed{line_of(v), "bad escape in text"};
  }

  // Runs until the board has sent it after the output matched by the steps
  // before, or the timeout passes; what matched is taken.
  bool wait(Runner& r, Time timeout, Outcome& o) const {
    const std::string& got = r.board().uart_line().received();
    size_t& cursor = r.uart_cursor();
    size_t end = 0, looked = std::string::npos;
    const bool ok = r.wait_for(
        timeout,
        [&] {
          if (!pattern) {
            const size_t found = got.find(bytes, cursor);
            end = found + bytes.size();
            return found != std::string::npos;
          }
          if (got.size() == looked) return false;
          looked = got.size();
          const size_t from = std::max(cursor, got.size() > kLookBack ? got.size() - kLookBack : 0);
          const size_t before = from > cursor ? 1 : 0;  // a byte before, for ^ and \b to see
          size_t b = 0, e = 0;
          if (!pattern->search(cp1251_chars(got.substr(from - before)), before, b, e)) return false;
          end = from - before + e;
          return true;
        },
        true);
    const std::string rest = got.substr(std::min(cursor, got.size()));
    if (pattern) {
      o.expected = "the board to send a match of /" + printable(pattern->text()) + "/ within " + format_time(timeout);
      o.seen = "\"" + printable(utf8_of(cp1251_chars(rest))) + "\"";
    } else {
      o.expected = "the board to send \"" + printable(bytes) + "\" within " + format_time(timeout);
      o.seen = "\"" + printable(rest) + "\"";
    }
    if (ok) cursor = end;
    return ok;
  }
};

// The board sends the text on its UART within the timeout, after the output
// matched by the steps before.
struct ExpectUartStep {
  static constexpr Fields kFields{"text", "timeout"};
  UartMatch output;
  Time timeout = 0;
  static ExpectUartStep read(const YAML::Node& v, const std::string& k) {
    ExpectUartStep s;
    need(v, "text", k);
    s.output.read(v, "text");
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    return s;
  }
  bool run(Runner& r, Outcome& o) const { return output.wait(r, timeout, o); }
};

// The board runs until it has sent the text, or a match of the regular
// expression, on its UART after the output matched by the steps before.
struct WaitUartStep {
  static constexpr Fields kFields{"text", "match", "timeout"};
  UartMatch output;
  Time timeout = 0;
  static WaitUartStep read(const YAML::Node& v, const std::string& k) {
    WaitUartStep s;
    s.output.read(v, text_field(v, k, {"text", "match"}));
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    return s;
  }
  bool run(Runner& r, Outcome& o) const { return output.wait(r, timeout, o); }
};

// The board sends nothing on its UART for a while.
struct ExpectUartSilentStep {
  static constexpr Fields kFields{"for"};
  Time duration = 0;
  static ExpectUartSilentStep read(const YAML::Node& v, const std::string& k) {
    return {step_duration_of(need(v, "for", k), "for")};
  }
  bool run(Runner& r, Outcome& o) const {
    const size_t before = r.board().uart_line().received().size();
    r.board().run_for(duration);
    const std::string& got = r.board().uart_line().received();
    o.expected = "nothing sent for " + format_time(duration);
    o.seen = "\"" + printable(got.substr(before)) + "\"";
    r.uart_cursor() = got.size();
    return got.size() == before;
  }
};

// The LCD as a PNG file in the output directory.
struct ScreenshotStep {
  static constexpr bool kWritesFiles = true;
  std::string name;
  static ScreenshotStep read(const YAML::Node& v, const std::string&) {
    if (!v.IsScalar() || v.as<std::string>().empty()) throw Malformed{line_of(v), "screenshot needs a file name"};
    return {v.as<std::string>()};
  }
  bool run(Runner& r, Outcome& o) const {
    std::string error;
    if (!write_png(r.board().lcd_frame(), r.out_path(name), 4, error)) {
      o.expected = "a screenshot written";
      o.seen = error;
      return false;
    }
    return true;
  }
};

// The LCD as in a golden image.
struct ExpectScreenshotStep {
  static constexpr Fields kFields{"golden"};
  static constexpr bool kWritesFiles = true;  // the actual image and a diff, on a mismatch
  std::string golden;
  static ExpectScreenshotStep read(const YAML::Node& v, const std::string& k) {
    return {need(v, "golden", k).as<std::string>()};
  }
  bool run(Runner& r, Outcome& o) const { return r.compare_golden(golden, o); }
};

// The pulse output's last whole period on a pin: its duty in per cent and its
// length, each within a tolerance, with pulses still coming.
struct ExpectPwmStep {
  static constexpr Fields kFields{"pin", "duty", "period"};
  std::string pin;
  std::optional<Tolerance> duty, period;  // per cent; seconds
  static ExpectPwmStep read(const YAML::Node& v, const std::string& k) {
    ExpectPwmStep s;
    s.pin = need(v, "pin", k).as<std::string>();
    if (!Board::has_pwm_meter(s.pin)) throw Malformed{line_of(v), "expect_pwm: the pulse output is on PB11 and PB13"};
    if (v["duty"]) s.duty = tolerance_of(v["duty"], true);
    if (v["period"]) s.period = tolerance_of(v["period"], false);
    if (!s.duty && !s.period) throw Malformed{line_of(v), "expect_pwm needs duty and/or period"};
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    PwmMeter& m = r.board().pwm(pin);
    o.expected = "pulses on " + pin;
    if (duty) o.expected += ", duty " + duty->text;
    if (period) o.expected += ", period " + period->text;
    Time p = 0, high = 0;
    if (!m.last_period(p, high) || !m.running()) {
      o.seen = "no pulses on " + pin;
      return false;
    }
    const double d = 100.0 * static_cast<double>(high) / static_cast<double>(p), secs = to_seconds(p);
    char buf[96];
    std::snprintf(buf, sizeof buf, "duty %.2f%%, period %.3f ms", d, secs * 1e3);
    o.seen = buf;
    return (!duty || duty->holds(d)) && (!period || period->holds(secs));
  }
};

// The Ethernet settings the firmware last handed the board.
struct ExpectEthernetStep {
  static constexpr Fields kFields{"speed", "mac", "ip", "mask", "gateway"};
  std::vector<std::pair<std::string, std::string>> fields;  // name, expected text
  static ExpectEthernetStep read(const YAML::Node& v, const std::string&) {
    if (!v.IsMap() || v.size() == 0)
      throw Malformed{line_of(v), "expect_ethernet needs any of speed, mac, ip, mask, gateway"};
    ExpectEthernetStep s;
    for (const auto& f : v) s.fields.push_back({f.first.as<std::string>(), f.second.as<std::string>()});
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    for (const auto& [name, want] : fields) o.expected += (o.expected.empty() ? "" : ", ") + name + " " + want;
    const std::optional<EthernetSettings>& e = r.board().ethernet();
    if (!e) {
      o.seen = "no Ethernet settings handed to the board";
      return false;
    }
    o.seen = describe(*e);
    for (const auto& [name, want] : fields) {
      std::string got;
      if (name == "speed") got = phy_mode_name(e->speed);
      else if (name == "mac") got = mac_text(e->mac);
      else if (name == "ip") got = ip_text(e->ip);
      else if (name == "mask") got = ip_text(e->mask);
      else got = ip_text(e->gateway);
      // A speed may be given as its Mbit/s alone.
      const bool same = name == "speed" ? (got == want || got.rfind(want + " Mbit/s", 0) == 0)
                        : name == "mac" ? strcasecmp(got.c_str(), want.c_str()) == 0
                                        : got == want;
      if (!same) return false;
    }
    return true;
  }
};

template <class K>
constexpr const Fields* fields_of() {
  if constexpr (requires { K::kFields; }) return &K::kFields;
  else return nullptr;
}

template <class K>
constexpr bool writes_files() {
  if constexpr (requires { K::kWritesFiles; }) return K::kWritesFiles;
  else return false;
}

// The table entry of the step kind K, named name in the files.
template <class K>
StepKind kind(const char* name) {
  return {name, fields_of<K>(),
          [](const YAML::Node& v, const std::string& n) -> StepRun {
            return [fields = K::read(v, n)](Runner& r, Outcome& o) { return fields.run(r, o); };
          },
          writes_files<K>()};
}

}  // namespace

const std::vector<StepKind>& check_step_kinds() {
  static const std::vector<StepKind> kinds = {
      kind<WaitStep>("wait"),
      kind<ExpectUartStep>("expect_uart"),
      kind<WaitUartStep>("wait_uart"),
      kind<ExpectUartSilentStep>("expect_uart_silent"),
      kind<ExpectTextStep>("expect_text"),
      kind<WaitTextStep>("wait_text"),
      kind<ExpectPinStep>("expect_pin"),
      kind<WaitPinStep>("wait_pin"),
      kind<ExpectLedStep>("expect_led"),
      kind<ExpectBuzzerStep>("expect_buzzer"),
      kind<ExpectResetStep>("expect_reset"),
      kind<ScreenshotStep>("screenshot"),
      kind<ExpectScreenshotStep>("expect_screenshot"),
      kind<ExpectPwmStep>("expect_pwm"),
      kind<ExpectEthernetStep>("expect_ethernet"),
  };
  return kinds;
}

}  // namespace sim::scenario
