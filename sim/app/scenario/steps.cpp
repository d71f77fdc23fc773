// Parsing (yaml-cpp) and execution of scenario steps. Each kind of step is one
// entry of a table: its name, the fields its map takes, and a record of its own
// fields that reads them from the step's YAML value and runs them on the board.
#include "app/scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include "board.h"
#include "lcd_view.h"
#include "observable_trace.h"

namespace sim {

namespace {

struct Malformed {
  int line;
  std::string what;
};

int line_of(const YAML::Node& n) { return n.Mark().line + 1; }

// The code point of the well-formed UTF-8 character at s[i] and its length in
// bytes; false when the byte there starts none (a stray or cut-off byte, an
// overlong form, a surrogate).
bool utf8_at(const std::string& s, size_t i, unsigned& cp, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  unsigned min;
  if (c < 0x80) cp = c, len = 1, min = 0;
  else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, len = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, len = 4, min = 0x10000;
  else return false;
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; k++) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The bytes of the character that starts at s[i]: the whole UTF-8 character,
// or the one byte when none starts there.
size_t char_len_at(const std::string& s, size_t i) {
  unsigned cp;
  size_t len;
  return utf8_at(s, i, cp, len) ? len : 1;
}

// A text as it can be read in a report or a message: UTF-8 characters whole,
// control characters and bytes that form no UTF-8 character escaped (\n, \r, \xNN, \uNNNN
// for the C1 controls), so nothing reaches the terminal as a control sequence.
// With a quote character, that character and the backslash are escaped too.
std::string printable(const std::string& s, char quote = 0) {
  std::string out;
  char buf[12];
  for (size_t i = 0; i < s.size();) {
    unsigned cp;
    size_t len;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!utf8_at(s, i, cp, len)) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      i++;
      continue;
    }
    if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (quote != 0 && (cp == static_cast<unsigned char>(quote) || cp == '\\')) out += '\\', out += c;
    else if (cp < 0x20 || cp == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02X", cp), out += buf;
    else if (cp >= 0x80 && cp < 0xA0) std::snprintf(buf, sizeof buf, "\\u%04X", cp), out += buf;
    else out.append(s, i, len);
    i += len;
  }
  return out;
}

// A name from the file in a message: in single quotes, escaped as above.
std::string quote_name(const std::string& s) { return "'" + printable(s, '\'') + "'"; }

// The Windows-1251 code of a character the LCD font has.
bool cp1251_of(unsigned cp, uint8_t& code) {
  static const unsigned kSymbols[] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660};
  if (cp >= 0x20 && cp < 0x7F) code = static_cast<uint8_t>(cp);
  else if (cp >= 0x410 && cp <= 0x44F) code = static_cast<uint8_t>(0xC0 + cp - 0x410);
  else if (cp == 0x401) code = 0xA8;
  else if (cp == 0x451) code = 0xB8;
  else {
    for (int k = 0; k < 6; k++)
      if (cp == kSymbols[k]) {
        code = static_cast<uint8_t>(k + 1);
        return true;
      }
    return false;
  }
  return true;
}

// The Windows-1251 codes of a UTF-8 text, for the characters the LCD font has;
// false with the first character it has not.
bool utf8_to_cp1251(const std::string& s, std::vector<uint8_t>& out, std::string& missing) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned cp;
    size_t len;
    uint8_t code;
    if (!utf8_at(s, i, cp, len) || !cp1251_of(cp, code)) {
      missing = s.substr(i, char_len_at(s, i));
      return false;
    }
    out.push_back(code);
    i += len;
  }
  return true;
}

// \r, \n, \t, \\ and \xNN in a text, for files that do not use YAML's own escapes.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    const char c = in[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == '\\') out += '\\';
    else if (c == 'x' && i + 2 < in.size() + 0 && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

Time duration_of(const YAML::Node& n, const char* what) {
  Time t = 0;
  if (!n.IsScalar() || !parse_duration(n.as<std::string>(), t))
    throw Malformed{line_of(n), std::string("bad duration for ") + what + " (use e.g. 2s, 500ms, 250us, 2min)"};
  return t;
}

// The longest a step may wait or run: a day of virtual time. Anything longer
// is a slip of the unit, and would keep the host busy for hours.
constexpr Time kLongestStep = seconds(24 * 3600);

Time step_duration_of(const YAML::Node& n, const char* what) {
  const Time t = duration_of(n, what);
  if (t > kLongestStep) throw Malformed{line_of(n), std::string(what) + ": at most a day of virtual time (1440min)"};
  return t;
}

// now + d, held at kNever where the sum would not fit.
Time later(Time now, Time d) { return d > kNever - now ? kNever : now + d; }

// The keys of a map, each once: a key given twice is malformed (YAML readers
// would quietly take one of them).
void check_unique_keys(const YAML::Node& map) {
  if (!map.IsMap()) return;
  std::vector<std::pair<std::string, int>> seen;  // key, line
  for (const auto& entry : map) {
    const std::string key = entry.first.Scalar();
    for (const auto& [k, line] : seen)
      if (k == key)
        throw Malformed{line_of(entry.first), "duplicate key " + quote_name(key) + " (first at line " +
                                                  std::to_string(line) + ")"};
    seen.push_back({key, line_of(entry.first)});
  }
}

YAML::Node need(const YAML::Node& map, const char* key, const std::string& step) {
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

int millivolts_of(const YAML::Node& n) {
  int mv = 0;
  if (!n.IsScalar() || !parse_millivolts(n.as<std::string>(), mv))
    throw Malformed{line_of(n), "bad voltage for the analog input (0 to 3300 mV, like 1650mV or 1.2V)"};
  return mv;
}

// The line test connector: true when it loops the lines back.
bool lines_of(const YAML::Node& n) {
  const std::string v = n.IsScalar() ? n.as<std::string>() : std::string();
  if (v == "loopback") return true;
  if (v == "open") return false;
  throw Malformed{line_of(n), "lines: takes 'loopback' or 'open'"};
}

// A measured value's expectation, "27%±1" or "7.9ms+-0.2": the value, its
// unit, and a tolerance in the same unit (without one, 0.5 percentage points
// for a duty and 1 % of a period).
struct Tolerance {
  double value = 0, within = 0;  // per cent, or seconds
  std::string text;
  bool holds(double v) const { return v >= value - within - 1e-12 && v <= value + within + 1e-12; }
};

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
    t.within = percent ? 0.5 : t.value * 0.01;
  } else {
    if (tol.rfind("\xC2\xB1", 0) == 0) tol = tol.substr(2);
    else if (tol.rfind("+-", 0) == 0) tol = tol.substr(2);
    else throw Malformed{line_of(n), std::string("bad ") + what};
    try {
      size_t used = 0;
      t.within = std::stod(tol, &used);
      if (used != tol.size() || t.within < 0) throw std::invalid_argument("tail");
    } catch (const std::exception&) {
      throw Malformed{line_of(n), std::string("bad ") + what};
    }
  }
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

// The switch SA2: true for the encoder.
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

Ps2Key key_of(const YAML::Node& n) {
  Ps2Key key;
  if (!n.IsScalar() || !ps2_key_by_name(n.as<std::string>(), key))
    throw Malformed{line_of(n), "no PS/2 key " + quote_name(n.IsScalar() ? n.as<std::string>() : std::string()) +
                                    " (ENTER, ESC, UP, DOWN, LEFT, RIGHT, BACKSPACE, DELETE, F1-F12, LSHIFT, "
                                    "RSHIFT, SPACE, or one character)"};
  return key;
}

// A text to find on the LCD: as the file wrote it, and in the LCD's codes.
struct ScreenText {
  std::string utf8;
  std::vector<uint8_t> codes;  // Windows-1251
};

void set_text(ScreenText& t, const YAML::Node& n) {
  t.utf8 = n.as<std::string>();
  std::string missing;
  if (!utf8_to_cp1251(t.utf8, t.codes, missing))
    throw Malformed{line_of(n), "the text has a character the LCD cannot show: \"" + printable(missing, '"') + "\""};
}

bool cell_is(const LcdCell& cell, uint8_t code) {
  if (code == ' ') return cell.blank();
  for (uint8_t c : cell.codes)
    if (c == code) return true;
  return false;
}

// How a text is looked for in an LCD row.
enum class Match {
  WholeRow,  // the row from a column on shows the text, the rest of it blank
  At,        // the row shows the text starting at a column, whatever follows
  Anywhere,  // the row shows the text somewhere
};

bool row_equals(const LcdText& t, int row, int col, const std::vector<uint8_t>& want) {
  for (int c = col; c < LcdText::kCols; c++) {
    const size_t i = static_cast<size_t>(c - col);
    if (!cell_is(t.cell(c, row), i < want.size() ? want[i] : ' ')) return false;
  }
  return want.size() <= static_cast<size_t>(LcdText::kCols - col);
}

bool row_has_at(const LcdText& t, int row, int col, const std::vector<uint8_t>& want) {
  if (want.size() > static_cast<size_t>(LcdText::kCols - col)) return false;
  for (size_t i = 0; i < want.size(); i++)
    if (!cell_is(t.cell(col + static_cast<int>(i), row), want[i])) return false;
  return true;
}

bool row_contains(const LcdText& t, int row, const std::vector<uint8_t>& want) {
  for (int start = 0; start + static_cast<int>(want.size()) <= LcdText::kCols; start++)
    if (row_has_at(t, row, start, want)) return true;
  return false;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// What a step that failed tells the report: what it expected and what it saw.
struct Outcome {
  std::string expected, seen;
};

// How long a press holds its button down and then leaves it up: 150 ms each,
// as a person presses, unless the file's `press:` or the step itself says
// otherwise. The firmware reads the buttons only between drawings and takes a
// press at the second poll that sees it; on the chip's own timing two polls
// can be a status-line refresh (about 83 ms) apart, so a much shorter press
// can be missed there.
struct PressTiming {
  std::optional<Time> down, up;
};
constexpr Time kPersonsPress = millis(150);

PressTiming press_timing_of(const YAML::Node& v) {
  PressTiming t;
  if (v["down"]) t.down = step_duration_of(v["down"], "down");
  if (v["up"]) t.up = step_duration_of(v["up"], "up");
  if (t.down && *t.down == 0) throw Malformed{line_of(v["down"]), "press: down must be longer than 0"};
  return t;
}

// The freshly powered board a scenario runs on, and what its steps share on it:
// the LCD's text, waiting in virtual time, the resets seen, the UART output
// matched so far, the output directory and the report of a failure.
class Runner {
 public:
  Runner(const BoardOptions& board, const ScenarioArgs& args) : args_(args) {
    board_ = std::make_unique<Board>(board);
    if (!args.trace_path.empty()) trace_ = std::make_unique<ObservableTrace>(*board_, args.trace_path);
    font_ = Font::of_firmware();
    board_->cpu().on_reset([this](ResetCause c) {
      resets_[static_cast<int>(c)]++;
      resets_changed_ = true;
    });
    base_dir_ = std::filesystem::path(args.path).parent_path();
  }

  Board& board() { return *board_; }
  ObservableTrace* trace() { return trace_.get(); }

  LcdText text() { return LcdText(board_->lcd_frame(), font_); }

  // Whether the LCD's row shows the text as how says, from or at col; with
  // row -1, anywhere in any row.
  bool matches(int row, int col, const std::vector<uint8_t>& want, Match how, std::string& seen) {
    LcdText t = text();
    if (row >= 0) {
      seen = "row " + std::to_string(row) + " \"" + trimmed(t.row(row)) + "\"";
      if (how == Match::WholeRow) return row_equals(t, row, col, want);
      if (how == Match::At) return row_has_at(t, row, col, want);
      return row_contains(t, row, want);
    }
    seen = "no row containing it";
    for (int r = 0; r < LcdText::kRows; r++)
      if (row_contains(t, r, want)) return true;
    return false;
  }

  // Runs until cond holds or the timeout passes, looking again only when the
  // LCD or the resets changed.
  bool wait_for(Time timeout, const std::function<bool()>& cond, bool every_step = false) {
    const Time end = later(board_->now(), timeout);
    if (cond()) return true;
    uint64_t seen_version = board_->lcd().version();
    while (board_->now() < end) {
      const Time step = std::min<Time>(millis(every_step ? 1 : 5), end - board_->now());
      board_->run_for(step);
      if (every_step || board_->lcd().version() != seen_version || resets_changed_) {
        seen_version = board_->lcd().version();
        resets_changed_ = false;
        if (cond()) return true;
      }
    }
    return cond();
  }

  // Waits for a reset of that cause that no earlier step has taken, and takes it.
  bool take_reset(ResetCause cause, Time timeout) {
    const int c = static_cast<int>(cause);
    const bool ok = wait_for(timeout, [&] { return resets_[c] > consumed_[c]; });
    if (ok) consumed_[c]++;
    return ok;
  }

  // Whether input steps wait for their input to be taken (the default), or
  // take no time of their own (timing: recorded), so that the waits between
  // them alone place every input at the virtual time it was recorded at.
  bool settles() const { return settles_; }
  void set_settles(bool on) { settles_ = on; }

  // The file's length of a press, where it gives one.
  const PressTiming& press_timing() const { return press_timing_; }
  void set_press_timing(const PressTiming& t) { press_timing_ = t; }

  // Like a person, the next step comes once the keys are in: the bytes sent
  // (not a held key's repeats) and a little time for the firmware to act.
  void after_keys() {
    if (!settles_) return;
    Ps2Keyboard& kb = board_->keyboard();
    settle([&] { return kb.busy(); });
  }

  // As with the keyboard: once the mouse has reported it all, and a little
  // time for the firmware to act.
  void after_mouse() {
    if (!settles_) return;
    Ps2Mouse& m = board_->mouse();
    settle([&] { return m.busy(); });
  }

  // Where expect_uart looks next: past the board's output matched so far.
  size_t& uart_cursor() { return uart_cursor_; }

  // A file in the output directory (made before the run; made again, quietly,
  // should it have gone since: writing the file then reports what is wrong).
  std::string out_path(const std::string& name) const {
    std::error_code ec;
    std::filesystem::create_directories(args_.out_dir, ec);
    return (std::filesystem::path(args_.out_dir) / name).string();
  }

  // The LCD against the golden image at path (relative to the scenario file);
  // a mismatch writes the actual image and a diff.
  bool compare_golden(const std::string& path, Outcome& o) {
    const std::string golden = (base_dir_ / path).string();
    o.expected = "the LCD as in " + golden;
    std::vector<uint8_t> want;
    int gw = 0, gh = 0, w = 0, h = 0;
    std::string error;
    const LcdFrame frame = board_->lcd_frame();
    const std::vector<uint8_t> got = render_rgb(frame, 4, w, h);
    const std::string stem = std::filesystem::path(path).stem().string();
    // Only a regular file is read: opening a FIFO or a device could block the run.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(golden, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
      o.seen = golden + " is not a regular file (a golden image is a PNG file)";
    } else if (!read_png(golden, want, gw, gh, error)) {
      o.seen = error;
    } else if (gw != w || gh != h) {
      o.seen = "an image of " + std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(gw) + "x" +
               std::to_string(gh);
    } else if (want == got) {
      return true;
    } else {
      size_t differ = 0;
      for (size_t i = 0; i < got.size(); i += 3)
        if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2]) differ++;
      o.seen = std::to_string(differ) + " screen pixels differ";
      write_diff(want, got, w, h, out_path(stem + "-diff.png"));
    }
    write_png(frame, out_path(stem + "-actual.png"), 4, error);
    return false;
  }

  // The failure of the step named step at line: what it expected and saw, the
  // LCD text and a screenshot.
  void report(const char* step, int line, const Outcome& o) {
    std::printf("FAIL %s:%d: %s\n", args_.path.c_str(), line, step);
    std::printf("  expected: %s\n", o.expected.c_str());
    std::printf("  seen:     %s\n", o.seen.c_str());
    std::printf("  LCD text at %s:\n", format_time(board_->now()).c_str());
    LcdText t = text();
    for (int r = 0; r < LcdText::kRows; r++) std::printf("  |%s|\n", t.row(r, true).c_str());
    std::string error;
    const std::string shot = out_path(std::filesystem::path(args_.path).stem().string() + "-failed.png");
    if (write_png(board_->lcd_frame(), shot, 4, error)) std::printf("  screenshot: %s\n", shot.c_str());
    else std::printf("  no screenshot: %s\n", error.c_str());
    std::fflush(stdout);
  }

 private:
  // Runs until busy ends (at most 10 minutes), then 100 ms more.
  void settle(const std::function<bool()>& busy) {
    const Time end = later(board_->now(), seconds(600));
    while (busy() && board_->now() < end) board_->run_for(millis(1));
    board_->run_for(millis(100));
  }

  // Differing pixels in red over a faded copy of the golden image.
  void write_diff(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int w, int h,
                  const std::string& path) {
    std::vector<uint8_t> diff(got.size());
    for (size_t i = 0; i < got.size(); i += 3) {
      const bool same = got[i] == want[i] && got[i + 1] == want[i + 1] && got[i + 2] == want[i + 2];
      diff[i] = same ? static_cast<uint8_t>(128 + want[i] / 2) : 255;
      diff[i + 1] = same ? static_cast<uint8_t>(128 + want[i + 1] / 2) : 0;
      diff[i + 2] = same ? static_cast<uint8_t>(128 + want[i + 2] / 2) : 0;
    }
    std::string error;
    write_rgb_png(diff, w, h, path, error);
  }

  const ScenarioArgs& args_;
  std::unique_ptr<ObservableTrace> trace_;  // outlives the board, which holds its listeners
  std::unique_ptr<Board> board_;
  Font font_;
  std::filesystem::path base_dir_;
  int resets_[4] = {0, 0, 0, 0};
  int consumed_[4] = {0, 0, 0, 0};
  bool resets_changed_ = false;
  size_t uart_cursor_ = 0;
  bool settles_ = true;
  PressTiming press_timing_;
};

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
void check_fields(const YAML::Node& map, const Fields& fields, const std::string& name) {
  check_unique_keys(map);
  for (const auto& f : map) {
    const std::string field = f.first.as<std::string>();
    if (!fields.has(field))
      throw Malformed{line_of(f.first), name + " takes " + fields.listed() + ", not " + quote_name(field)};
  }
}

// The kinds of step. Each is a record of its own fields with
//   static K read(const YAML::Node& value, const std::string& name)
// reading them from the step's value (throwing Malformed), and
//   bool run(Runner&, Outcome&) const
// running the step on the board, false with the outcome filled in when an
// expectation fails. A step whose value is a map of fields declares them as
//   static constexpr Fields kFields{...};
// and the map is checked against them before read: a field it does not take, or
// a field given twice, is malformed. A step without kFields takes one value.

// The board runs for a while.
struct WaitStep {
  Time duration;
  static WaitStep read(const YAML::Node& v, const std::string&) { return {step_duration_of(v, "wait")}; }
  bool run(Runner& r, Outcome&) const {
    r.board().run_for(duration);
    return true;
  }
};

// A button down, then up: `press: SELECT`, or `press: {button: SELECT, down:
// 300ms, up: 100ms}`.
struct PressStep {
  static constexpr Fields kFields{"button", "down", "up"};
  Button button;
  PressTiming timing;
  static PressStep read(const YAML::Node& v, const std::string& k) {
    if (!v.IsMap()) return {button_of(v), {}};
    return {button_of(need(v, "button", k)), press_timing_of(v)};
  }
  bool run(Runner& r, Outcome&) const {
    const PressTiming& file = r.press_timing();
    r.board().buttons().hold(button);
    r.board().run_for(timing.down.value_or(file.down.value_or(kPersonsPress)));
    r.board().buttons().release(button);
    r.board().run_for(timing.up.value_or(file.up.value_or(kPersonsPress)));
    return true;
  }
};

// A button held down until a release step.
struct HoldStep {
  Button button;
  static HoldStep read(const YAML::Node& v, const std::string&) { return {button_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().buttons().hold(button);
    return true;
  }
};

struct ReleaseStep {
  Button button;
  static ReleaseStep read(const YAML::Node& v, const std::string&) { return {button_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().buttons().release(button);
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

// Bytes from the host to the board's UART.
struct UartSendStep {
  std::string bytes;
  static UartSendStep read(const YAML::Node& v, const std::string&) {
    UartSendStep s;
    if (!v.IsScalar() || !unescape(v.as<std::string>(), s.bytes))
      throw Malformed{line_of(v), "bad escape in uart_send"};
    return s;
  }
  bool run(Runner& r, Outcome&) const {
    r.board().uart_line().send(bytes);
    return true;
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

// The host's end of the UART line changes its speed and frame format.
struct UartLineStep {
  std::string settings;
  static UartLineStep read(const YAML::Node& v, const std::string&) {
    uint32_t baud;
    SerialFormat f;
    if (!v.IsScalar() || !parse_line_settings(v.as<std::string>(), baud, f))
      throw Malformed{line_of(v), "bad line settings (like 115200,8N1 or 9600,8E1)"};
    return {v.as<std::string>()};
  }
  bool run(Runner& r, Outcome&) const {
    r.board().uart_line().set_settings(settings);
    return true;
  }
};

// Characters typed on the PS/2 keyboard (at most kMaxTyped: about 13 minutes
// of typing).
struct TypeStep {
  static constexpr size_t kMaxTyped = 10000;
  std::string bytes;
  static TypeStep read(const YAML::Node& v, const std::string&) {
    TypeStep s;
    if (!v.IsScalar() || !unescape(v.as<std::string>(), s.bytes)) throw Malformed{line_of(v), "bad escape in type"};
    if (s.bytes.size() > kMaxTyped)
      throw Malformed{line_of(v), "type: at most " + std::to_string(kMaxTyped) + " characters in one step"};
    // The keyboard has keys for ASCII alone; a message names the whole character.
    for (size_t i = 0; i < s.bytes.size(); i++) {
      Ps2Key key;
      if (!ps2_key_for_char(s.bytes[i], key))
        throw Malformed{line_of(v), "the PS/2 keyboard has no key for \"" +
                                        printable(s.bytes.substr(i, char_len_at(s.bytes, i)), '"') + "\""};
    }
    return s;
  }
  bool run(Runner& r, Outcome&) const {
    r.board().keyboard().type(bytes);
    r.after_keys();
    return true;
  }
};

// A named key tapped on the PS/2 keyboard.
struct KeyStep {
  Ps2Key key;
  static KeyStep read(const YAML::Node& v, const std::string&) { return {key_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().keyboard().tap(key);
    r.after_keys();
    return true;
  }
};

// A key held down, repeating as a keyboard does, until a key_up.
struct KeyDownStep {
  Ps2Key key;
  static KeyDownStep read(const YAML::Node& v, const std::string&) { return {key_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().keyboard().down(key);
    r.after_keys();
    return true;
  }
};

struct KeyUpStep {
  Ps2Key key;
  static KeyUpStep read(const YAML::Node& v, const std::string&) { return {key_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().keyboard().up(key);
    r.after_keys();
    return true;
  }
};

// The encoder turned by some steps, 150 ms apart; negative turns the other way
// (at most kMaxSteps either way: 25 minutes of turning).
struct TurnStep {
  static constexpr int kMaxSteps = 10000;
  int steps = 0;
  static TurnStep read(const YAML::Node& v, const std::string&) {
    const int steps = int_of(v, "turn");
    if (steps == 0) throw Malformed{line_of(v), "turn needs a non-zero number of steps"};
    if (steps < -kMaxSteps || steps > kMaxSteps)
      throw Malformed{line_of(v), "turn: within -" + std::to_string(kMaxSteps) + " to " + std::to_string(kMaxSteps)};
    return {steps};
  }
  bool run(Runner& r, Outcome&) const {
    r.board().encoder().turn(steps);
    if (!r.settles()) return true;
    while (r.board().encoder().pending() != 0) r.board().run_for(millis(1));
    r.board().run_for(millis(100));
    return true;
  }
};

// The switch SA2 set to the encoder or to the PS/2 socket.
struct Sa2Step {
  bool encoder = false;
  static Sa2Step read(const YAML::Node& v, const std::string&) { return {sa2_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().set_sa2_encoder(encoder);
    return true;
  }
};

// Another device plugged into the PS/2 socket.
struct Ps2Step {
  Ps2Device device = Ps2Device::Keyboard;
  static Ps2Step read(const YAML::Node& v, const std::string&) { return {ps2_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().set_ps2_device(device);
    return true;
  }
};

// The PS/2 mouse moved by some counts.
struct MouseMoveStep {
  static constexpr Fields kFields{"dx", "dy"};
  int dx = 0, dy = 0;
  static MouseMoveStep read(const YAML::Node& v, const std::string&) {
    if (!v.IsMap() || (!v["dx"] && !v["dy"]))
      throw Malformed{line_of(v), "mouse_move needs dx and/or dy (PS/2 counts)"};
    MouseMoveStep s;
    if (v["dx"]) s.dx = int_of(v["dx"], "dx");
    if (v["dy"]) s.dy = int_of(v["dy"], "dy");
    if (s.dx < -10000 || s.dx > 10000 || s.dy < -10000 || s.dy > 10000)
      throw Malformed{line_of(v), "mouse_move: dx and dy within -10000 to 10000"};
    return s;
  }
  bool run(Runner& r, Outcome&) const {
    r.board().mouse().move(dx, dy);
    r.after_mouse();
    return true;
  }
};

// A mouse button pressed or let go.
struct MouseButtonStep {
  static constexpr Fields kFields{"button", "down"};
  MouseButton button = MouseButton::Left;
  bool down = false;
  static MouseButtonStep read(const YAML::Node& v, const std::string& k) {
    MouseButtonStep s;
    s.button = mouse_button_of(need(v, "button", k));
    s.down = bool_of(need(v, "down", k), "down");
    return s;
  }
  bool run(Runner& r, Outcome&) const {
    r.board().mouse().set_button(button, down);
    r.after_mouse();
    return true;
  }
};

// A mouse button pressed and let go 100 ms later.
struct MouseClickStep {
  MouseButton button = MouseButton::Left;
  static MouseClickStep read(const YAML::Node& v, const std::string&) { return {mouse_button_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().mouse().click(button);
    r.after_mouse();
    return true;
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

// The analog input set to a voltage.
struct AdcStep {
  int mv = 0;
  static AdcStep read(const YAML::Node& v, const std::string&) { return {millivolts_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().set_analog_input_mv(mv);
    return true;
  }
};

// The line test connector looped back or opened.
struct LinesStep {
  bool loopback = true;
  static LinesStep read(const YAML::Node& v, const std::string&) { return {lines_of(v)}; }
  bool run(Runner& r, Outcome&) const {
    r.board().lines().set_loopback(loopback);
    return true;
  }
};

// The board's reset button pressed: an external reset of the MCU, with the
// parts outside it (the LCD, the expander, the PS/2 devices) kept powered.
struct ResetStep {
  static ResetStep read(const YAML::Node& v, const std::string&) {
    if (!v.IsScalar() || v.as<std::string>() != "button") throw Malformed{line_of(v), "reset: takes only 'button'"};
    return {};
  }
  bool run(Runner& r, Outcome&) const {
    r.board().cpu().request_reset(ResetCause::External);
    return true;
  }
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

// A step's fields bound to its runner.
using StepRun = std::function<bool(Runner&, Outcome&)>;

// A kind of step: its name in the file, the fields of its map (null for a step
// of one value), and the reader of its value.
struct StepKind {
  const char* name;
  const Fields* fields;
  StepRun (*read)(const YAML::Node& value, const std::string& name);
};

template <class K>
constexpr const Fields* fields_of() {
  if constexpr (requires { K::kFields; }) return &K::kFields;
  else return nullptr;
}

// The table entry of the step kind K, named name in the files.
template <class K>
constexpr StepKind kind(const char* name) {
  return {name, fields_of<K>(), [](const YAML::Node& v, const std::string& n) -> StepRun {
            return [fields = K::read(v, n)](Runner& r, Outcome& o) { return fields.run(r, o); };
          }};
}

// Every kind of step a scenario can use. A new kind is a record like the ones
// above and one line here.
constexpr StepKind kStepKinds[] = {
    kind<WaitStep>("wait"),
    kind<PressStep>("press"),
    kind<HoldStep>("hold"),
    kind<ReleaseStep>("release"),
    kind<UartSendStep>("uart_send"),
    kind<ExpectUartStep>("expect_uart"),
    kind<ExpectUartSilentStep>("expect_uart_silent"),
    kind<UartLineStep>("uart_line"),
    kind<ExpectTextStep>("expect_text"),
    kind<WaitTextStep>("wait_text"),
    kind<ExpectPinStep>("expect_pin"),
    kind<ExpectLedStep>("expect_led"),
    kind<ExpectBuzzerStep>("expect_buzzer"),
    kind<ExpectResetStep>("expect_reset"),
    kind<ScreenshotStep>("screenshot"),
    kind<ExpectScreenshotStep>("expect_screenshot"),
    kind<TypeStep>("type"),
    kind<KeyStep>("key"),
    kind<KeyDownStep>("key_down"),
    kind<KeyUpStep>("key_up"),
    kind<TurnStep>("turn"),
    kind<Sa2Step>("sa2"),
    kind<Ps2Step>("ps2"),
    kind<MouseMoveStep>("mouse_move"),
    kind<MouseButtonStep>("mouse_button"),
    kind<MouseClickStep>("mouse_click"),
    kind<AdcStep>("adc"),
    kind<ExpectPwmStep>("expect_pwm"),
    kind<LinesStep>("lines"),
    kind<ResetStep>("reset"),
    kind<ExpectEthernetStep>("expect_ethernet"),
};

// A step of the scenario: its kind, its line in the file, and its fields bound
// to its runner.
struct Step {
  const StepKind* kind;
  int line;
  StepRun run;
};

struct Scenario {
  std::string name;
  bool recorded_timing = false;  // timing: recorded
  PressTiming press;             // press: {down: 200ms, up: 100ms}
  BoardOptions board;
  std::vector<Step> steps;
};

Step parse_step(const YAML::Node& node) {
  if (!node.IsMap() || node.size() != 1) throw Malformed{line_of(node), "a step is one 'name: value' entry"};
  const auto entry = *node.begin();
  const std::string name = entry.first.as<std::string>();
  const int line = line_of(entry.first);
  for (const StepKind& k : kStepKinds) {
    if (name != k.name) continue;
    const YAML::Node& value = entry.second;
    if (k.fields != nullptr && value.IsMap()) check_fields(value, *k.fields, name);
    return {&k, line, k.read(value, name)};
  }
  throw Malformed{line, "unknown step " + quote_name(name)};
}

// A preset date the board's calendar can hold, "YYYY-MM-DD": the firmware keeps
// the year as 2000 plus two digits (its time entry edits those two), and takes
// every fourth year as a leap year, as that century has them. Empty when the
// date is good, else what is wrong with it.
std::string read_date(const std::string& text, int& y, int& m, int& d) {
  const char* const kForm = "date: takes YYYY-MM-DD";
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '-') parts.emplace_back();
    else if (std::isdigit(static_cast<unsigned char>(c))) parts.back() += c;
    else return kForm;
  }
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].empty() || parts[1].size() > 2 || parts[2].empty() ||
      parts[2].size() > 2)
    return kForm;
  y = std::stoi(parts[0]);
  m = std::stoi(parts[1]);
  d = std::stoi(parts[2]);
  if (y < 2000 || y > 2099) return "date: the board's calendar holds the years 2000 to 2099";
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > (m == 2 && y % 4 == 0 ? 29 : kDays[m - 1]))
    return "date: " + text + " is no day of the calendar";
  return "";
}

Scenario parse(const std::string& path, const BoardOptions& base) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw Malformed{0, "cannot read the file"};
  } catch (const YAML::ParserException& e) {
    throw Malformed{e.mark.line + 1, printable(e.msg)};  // it may quote the file's bytes
  } catch (const std::exception& e) {  // a read error of the stream, as from a directory
    throw Malformed{0, std::string("cannot read the file: ") + e.what()};
  }
  if (!root.IsMap()) throw Malformed{1, "a scenario is a map with 'name' and 'steps'"};
  check_unique_keys(root);
  Scenario sc;
  sc.board = base;
  if (!root["name"]) throw Malformed{1, "the scenario needs a 'name'"};
  sc.name = root["name"].as<std::string>();
  for (const auto& top : root) {
    const std::string key = top.first.as<std::string>();
    if (key != "name" && key != "board" && key != "steps" && key != "timing" && key != "press")
      throw Malformed{line_of(top.first), "unknown entry " + quote_name(key)};
  }
  if (const YAML::Node timing = root["timing"]) {
    if (!timing.IsScalar() || timing.as<std::string>() != "recorded")
      throw Malformed{line_of(timing), "timing: takes only 'recorded'"};
    sc.recorded_timing = true;
  }
  if (const YAML::Node press = root["press"]) {
    if (!press.IsMap()) throw Malformed{line_of(press), "'press' is a map of 'down' and 'up'"};
    static constexpr Fields kPressFields{"down", "up"};
    check_fields(press, kPressFields, "press");
    sc.press = press_timing_of(press);
  }
  if (const YAML::Node board = root["board"]) {
    if (!board.IsMap()) throw Malformed{line_of(board), "'board' is a map of options"};
    check_unique_keys(board);
    for (const auto& opt : board) {
      const std::string key = opt.first.as<std::string>();
      if (key == "hse") {
        if (opt.second.as<std::string>() != "fail") throw Malformed{line_of(opt.second), "hse: takes only 'fail'"};
        sc.board.hse_fails = true;
      } else if (key == "bounce") {
        sc.board.button_bounce = duration_of(opt.second, "bounce");
      } else if (key == "date") {
        int y = 0, m = 0, d = 0;
        const std::string wrong = read_date(opt.second.as<std::string>(), y, m, d);
        if (!wrong.empty()) throw Malformed{line_of(opt.second), wrong};
        sc.board.preset_year = y;
        sc.board.preset_month = m;
        sc.board.preset_day = d;
      } else if (key == "sa2") {
        sc.board.sa2_encoder = sa2_of(opt.second);
      } else if (key == "ps2") {
        sc.board.ps2 = ps2_of(opt.second);
      } else if (key == "ps2_clock") {
        const int hz = int_of(opt.second, "ps2_clock");
        if (hz < 10000 || hz > 16700) throw Malformed{line_of(opt.second), "ps2_clock: 10000 to 16700 (Hz)"};
        sc.board.ps2_clock_hz = static_cast<uint32_t>(hz);
      } else if (key == "adc") {
        sc.board.adc_mv = millivolts_of(opt.second);
      } else if (key == "lines") {
        sc.board.lines_loopback = lines_of(opt.second);
      } else if (key == "backup") {
        sc.board.backup_path =
            (std::filesystem::path(path).parent_path() / opt.second.as<std::string>()).string();
      } else {
        throw Malformed{line_of(opt.first), "unknown board option " + quote_name(key)};
      }
    }
  }
  const YAML::Node steps = root["steps"];
  if (!steps || !steps.IsSequence()) throw Malformed{1, "the scenario needs a list of 'steps'"};
  for (const auto& st : steps) sc.steps.push_back(parse_step(st));
  return sc;
}

// The output directory, made when it is missing: false with a one-line message
// when it cannot be (a file of that name, no permission), so that a failure
// found later can still leave its screenshot.
bool make_out_dir(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code is_ec;
  if (!fs::is_directory(dir, is_ec)) {
    error = "--out " + dir + ": " + (fs::exists(dir, is_ec) ? std::string("not a directory")
                                                             : "cannot create the directory: " + ec.message());
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "--out " + dir + ": cannot write into the directory";
    return false;
  }
  return true;
}

// Runs the steps on a freshly powered board, reporting the first that fails,
// and then what failed around the steps: the VCD file or the backup file not
// written. The report goes out before anything else can stop the program.
int run_steps(const Scenario& sc, const ScenarioArgs& args) {
  Runner runner(sc.board, args);
  runner.set_settles(!sc.recorded_timing);
  runner.set_press_timing(sc.press);
  if (!runner.board().engine_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", runner.board().engine_error().c_str());
    return 2;
  }
  if (!runner.board().vcd_ok()) {
    std::fprintf(stderr, "vboard: --vcd %s: cannot write the file\n", args.board.vcd_path.c_str());
    return 2;
  }
  if (runner.trace() != nullptr && !runner.trace()->ok()) {
    std::fprintf(stderr, "vboard: --trace %s: cannot write the file\n", args.trace_path.c_str());
    return 2;
  }
  runner.board().power_on();
  if (!runner.board().backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", runner.board().backup_error().c_str());
    return 2;
  }
  if (args.attach && !args.attach(runner.board())) return 2;
  int status = 0;
  try {
    for (const Step& s : sc.steps) {
      Outcome outcome;
      if (!s.run(runner, outcome)) {
        runner.report(s.kind->name, s.line, outcome);
        status = 1;
        break;
      }
    }
  } catch (const RunEnded& e) {
    std::printf("FAIL %s: %s\n", args.path.c_str(), e.why.c_str());
    status = 1;
  }
  if (args.detach) args.detach();
  std::vector<std::string> problems;
  if (!runner.board().vcd_ok()) problems.push_back("the VCD file " + args.board.vcd_path + " was not written in full");
  if (runner.trace() != nullptr && !runner.trace()->finish())
    problems.push_back("the trace " + args.trace_path + " was not written in full");
  if (!runner.board().backup_error().empty())
    problems.push_back("the backup registers were not saved: " + runner.board().backup_error());
  for (const std::string& p : problems) std::printf("FAIL %s: %s\n", args.path.c_str(), p.c_str());
  if (status == 0 && problems.empty())
    std::printf("PASS %s: %zu steps, %s of virtual time\n", printable(sc.name).c_str(), sc.steps.size(),
                format_time(runner.board().now()).c_str());
  std::fflush(stdout);
  return status != 0 || !problems.empty() ? 1 : 0;
}

}  // namespace

std::vector<std::string> scenario_step_names() {
  std::vector<std::string> names;
  for (const StepKind& k : kStepKinds) names.push_back(k.name);
  return names;
}

namespace {

// The scenario file read and checked, or the one-line reason it is not one.
// The messages of the YAML reader may quote the file's bytes, control
// characters too, so they are escaped like the file's own texts.
bool read_scenario(const std::string& path, const BoardOptions& base, Scenario& sc, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "vboard: " + printable(path) + " is a directory, not a scenario file";
    return false;
  }
  try {
    sc = parse(path, base);
    return true;
  } catch (const Malformed& m) {
    error = printable(path) + ":" + std::to_string(m.line) + ": " + m.what;
  } catch (const YAML::Exception& e) {
    error = printable(path) + ":" + std::to_string(e.mark.line + 1) + ": " + printable(e.msg);
  }
  return false;
}

}  // namespace

bool check_scenario_file(const std::string& path, std::string& error) {
  Scenario sc;
  return read_scenario(path, BoardOptions{}, sc, error);
}

int run_scenario(const ScenarioArgs& args) {
  Scenario sc;
  std::string error;
  if (!read_scenario(args.path, args.board, sc, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (!make_out_dir(args.out_dir, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  return run_steps(sc, args);
}

}  // namespace sim
