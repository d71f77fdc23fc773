// The steps that let the board run, look at it and check it: wait, the LCD's
// text, pins, LEDs, the buzzer, resets, the UART's output, screenshots and
// golden images, the pulse output, the Ethernet settings. Each kind is a
// record of its own fields with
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
#include <optional>
#include <utility>
#include <vector>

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

// The LCD's row shows the text from col on, the rest of it blank; or contains
// it, starting at col when one is given.
struct ExpectTextStep {
  static constexpr Fields kFields{"row", "text", "contains", "col"};
  int row = 0, col = 0;
  Match how = Match::WholeRow;
  ScreenText text;
  static ExpectTextStep read(const YAML::Node& v, const std::string& k) {
    if (!v.IsMap()) throw Malformed{line_of(v), "step '" + k + "' needs a map of fields"};
    if (v["text"] && v["contains"]) throw Malformed{line_of(v), "give either 'text' or 'contains'"};
    ExpectTextStep s;
    s.row = int_of(need(v, "row", k), "row");
    if (v["contains"]) {
      s.how = v["col"] ? Match::At : Match::Anywhere;
      set_text(s.text, v["contains"]);
    } else {
      set_text(s.text, need(v, "text", k));
    }
    if (v["col"]) s.col = int_of(v["col"], "col");
    if (s.row < 0 || s.row > 7) throw Malformed{line_of(v), "row must be 0-7"};
    if (s.col < 0 || s.col > 20) throw Malformed{line_of(v), "col must be 0-20"};
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = "row " + std::to_string(row);
    if (how == Match::WholeRow && col != 0) o.expected += " from col " + std::to_string(col);
    o.expected += (how == Match::WholeRow ? " \"" : " containing \"") + text.utf8 + "\"";
    if (how == Match::At) o.expected += " at col " + std::to_string(col);
    return r.matches(row, col, text.codes, how, o.seen);
  }
};

// The board runs until the LCD's row (or any row) contains the text.
struct WaitTextStep {
  static constexpr Fields kFields{"text", "row", "timeout"};
  int row = -1;
  ScreenText text;
  Time timeout = 0;
  static WaitTextStep read(const YAML::Node& v, const std::string& k) {
    if (!v.IsMap()) throw Malformed{line_of(v), "step '" + k + "' needs a map of fields"};
    WaitTextStep s;
    set_text(s.text, need(v, "text", k));
    if (v["row"]) s.row = int_of(v["row"], "row");
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    if (s.row < -1 || s.row > 7) throw Malformed{line_of(v), "row must be 0-7"};
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = (row >= 0 ? "row " + std::to_string(row) : std::string("a row")) + " containing \"" + text.utf8 +
                 "\" within " + format_time(timeout);
    return r.wait_for(timeout, [&] { return r.matches(row, 0, text.codes, Match::Anywhere, o.seen); });
  }
};

// An MCU pin at a level.
struct ExpectPinStep {
  static constexpr Fields kFields{"pin", "level"};
  std::string pin;
  bool level = false;
  static ExpectPinStep read(const YAML::Node& v, const std::string& k) {
    ExpectPinStep s;
    s.pin = need(v, "pin", k).as<std::string>();
    if (!Mcu::has_pin(s.pin)) throw Malformed{line_of(v), "no MCU pin " + quote_name(s.pin) + " (PA0-PC15)"};
    s.level = int_of(need(v, "level", k), "level") != 0;
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = pin + " at " + (level ? "1" : "0");
    const bool now = r.board().pin(pin).level();
    o.seen = pin + " at " + (now ? "1" : "0");
    return now == level;
  }
};

// An LED of the board on or off.
struct ExpectLedStep {
  static constexpr Fields kFields{"led", "on"};
  int led = 0;
  bool on = false;
  static ExpectLedStep read(const YAML::Node& v, const std::string& k) {
    ExpectLedStep s;
    s.led = int_of(need(v, "led", k), "led");
    bool known = false;
    for (const auto& w : Board::led_wiring()) known |= w.number == s.led;
    if (!known) throw Malformed{line_of(v), "no LED " + std::to_string(s.led) + " (LEDs 2-6 have pins)"};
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

// The board sends the text on its UART within the timeout, after the output
// matched by the steps before.
struct ExpectUartStep {
  static constexpr Fields kFields{"text", "timeout"};
  std::string bytes;
  Time timeout = 0;
  static ExpectUartStep read(const YAML::Node& v, const std::string& k) {
    ExpectUartStep s;
    if (!unescape(need(v, "text", k).as<std::string>(), s.bytes)) throw Malformed{line_of(v), "bad escape in text"};
    s.timeout = step_duration_of(need(v, "timeout", k), "timeout");
    return s;
  }
  bool run(Runner& r, Outcome& o) const {
    o.expected = "the board to send \"" + printable(bytes) + "\" within " + format_time(timeout);
    const std::string& got = r.board().uart_line().received();
    size_t& cursor = r.uart_cursor();
    size_t found = std::string::npos;
    const bool ok = r.wait_for(
        timeout,
        [&] {
          found = got.find(bytes, cursor);
          return found != std::string::npos;
        },
        true);
    o.seen = "\"" + printable(got.substr(std::min(cursor, got.size()))) + "\"";
    if (ok) cursor = found + bytes.size();
    return ok;
  }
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

// The table entry of the step kind K, named name in the files.
template <class K>
StepKind kind(const char* name) {
  return {name, fields_of<K>(), [](const YAML::Node& v, const std::string& n) -> StepRun {
            return [fields = K::read(v, n)](Runner& r, Outcome& o) { return fields.run(r, o); };
          }};
}

}  // namespace

const std::vector<StepKind>& check_step_kinds() {
  static const std::vector<StepKind> kinds = {
      kind<WaitStep>("wait"),
      kind<ExpectUartStep>("expect_uart"),
      kind<ExpectUartSilentStep>("expect_uart_silent"),
      kind<ExpectTextStep>("expect_text"),
      kind<WaitTextStep>("wait_text"),
      kind<ExpectPinStep>("expect_pin"),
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
