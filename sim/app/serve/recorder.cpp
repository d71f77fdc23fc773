// The session written as a scenario; see recorder.h.
#include "app/serve/recorder.h"

#include <cstdio>

namespace sim {

namespace {

// The codes the scenario runner can look for: printable ASCII, the Cyrillic
// letters with Ё and ё, and the card and face symbols of the font.
bool findable(uint8_t code) {
  return (code >= 0x20 && code < 0x7F) || code >= 0xC0 || code == 0xA8 || code == 0xB8 || (code >= 1 && code <= 6);
}

std::string trimmed_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool row_readable(const LcdText& text, int row, bool& blank) {
  blank = true;
  for (int c = 0; c < LcdText::kCols; c++) {
    if (text.cell(c, row).blank()) continue;
    blank = false;
    if (!findable(text.code(c, row))) return false;
  }
  return true;
}

// The longest wait one step takes; longer ones are split.
constexpr Time kLongestWait = seconds(24 * 3600);

}  // namespace

std::string Recorder::exact_duration(Time t) {
  // A unit is 1/128000 ms: ten decimal places hold it exactly.
  constexpr Time kPerMs = kUnitsPerSecond / 1000;
  std::string s = std::to_string(t / kPerMs);
  const uint64_t frac = (t % kPerMs) * (10'000'000'000ull / kPerMs);
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "ms";
}

std::string Recorder::uart_text(const std::string& bytes) {
  std::string out = "'";
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "''";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "'";
}

std::string Recorder::quoted(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int Recorder::row_to_check(const LcdText& text) {
  for (int r = 0; r < LcdText::kRows - 1; r++) {
    bool blank;
    if (row_readable(text, r, blank) && !blank) return r;
  }
  return -1;
}

std::string Recorder::check_step(const LcdText& text, int row) {
  std::string t = trimmed_right(text.row(row));
  const size_t first = t.find_first_not_of(' ');
  t = first == std::string::npos ? std::string() : t.substr(first);
  return "wait_text: {text: " + quoted(t) + ", row: " + std::to_string(row) + ", timeout: 1s}";
}

bool Recorder::input(Time at, const std::string& step, uint64_t lcd_version,
                     const std::function<LcdText()>& screen) {
  if (full_at_ != kNever) return false;
  if (entries_.size() + 2 > kMostSteps) {
    full_at_ = at;
    return false;
  }
  if (lcd_version != checked_version_) {
    checked_version_ = lcd_version;
    const LcdText text = screen();
    const int row = row_to_check(text);
    if (row >= 0) entries_.push_back({at, check_step(text, row)});
  }
  entries_.push_back({at, step});
  return true;
}

void Recorder::terminal_input(Time at) {
  if (terminal_input_at_ == kNever) terminal_input_at_ = at;
}

std::string Recorder::scenario(Time now, const LcdText& text) const {
  std::string out = "# A session on the virtual board, recorded by vboard serve: every input with\n"
                    "# the virtual time it entered the board. Replay it with vboard scenario FILE.\n";
  if (!complete())
    out += "# Keys were taken in the terminal view from " + format_time(terminal_input_at_) +
           " on; they are not in this\n# recording, so its replay may end elsewhere.\n";
  if (full_at_ != kNever)
    out += "# The recording is full: the inputs from " + format_time(full_at_) + " on (after " +
           std::to_string(entries_.size()) + " steps) are not in it,\n# so its replay may end elsewhere.\n";
  out += "name: a recorded session\n";
  std::string board;
  auto option = [&board](const std::string& o) { board += (board.empty() ? "" : ", ") + o; };
  if (start_.hse_fails) option("hse: fail");
  if (start_.preset_year != 0) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", start_.preset_year, start_.preset_month, start_.preset_day);
    option(std::string("date: ") + date);
  }
  if (start_.sa2_encoder) option("sa2: encoder");
  if (start_.ps2 != Ps2Device::Keyboard) option(std::string("ps2: ") + ps2_device_name(start_.ps2));
  if (start_.adc_mv != 1650) option("adc: " + std::to_string(start_.adc_mv) + "mV");
  if (!start_.lines_loopback) option("lines: open");
  if (!board.empty()) out += "board: {" + board + "}\n";
  out += "timing: recorded\nsteps:\n";
  if (start_.uart_line != "115200,8N1") out += "  - uart_line: " + quoted(start_.uart_line) + "\n";
  Time t = 0;
  auto wait_until = [&](Time at) {
    while (at > t) {
      const Time d = at - t < kLongestWait ? at - t : kLongestWait;
      out += "  - wait: " + exact_duration(d) + "\n";
      t += d;
    }
  };
  for (const Entry& e : entries_) {
    wait_until(e.at);
    out += "  - " + e.step + "\n";
  }
  wait_until(now);
  out += "  # the screen at " + format_time(now) + "\n";
  for (int r = 0; r < LcdText::kRows - 1; r++) {
    bool blank;
    if (row_readable(text, r, blank))
      out += "  - expect_text: {row: " + std::to_string(r) + ", text: " + quoted(trimmed_right(text.row(r))) + "}\n";
  }
  return out;
}

}  // namespace sim
