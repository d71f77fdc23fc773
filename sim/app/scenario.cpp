// Parsing (yaml-cpp) and execution of scenario steps.
#include "scenario.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "board.h"
#include "lcd_view.h"

namespace sim {

namespace {

struct Malformed {
  int line;
  std::string what;
};

// One flat record serves all kinds of step: parse_step checks and fills the fields a kind uses,
// and Runner::execute reads the same ones. A new kind needs a branch in both, because execute
// falls through to true for a kind it does not know, and the step would pass without doing
// anything.
struct Step {
  std::string kind;
  int line = 0;
  Time duration = 0;  // wait, and every step's timeout
  Button button = Button::Select;
  // A row of -1 means any row; parse_step lets only wait_text keep it.
  int row = -1, col = 0;
  std::vector<uint8_t> text;  // Windows-1251 codes
  std::string text_utf8;
  bool contains = false;
  std::string pin;
  // The wanted state in expect_pin, expect_led and expect_buzzer; for mouse_button true is down,
  // for sa2 true is the encoder.
  bool level = false;
  int led = 0;
  ResetCause cause = ResetCause::Watchdog;
  // For screenshot a name inside the output directory, for expect_screenshot a path relative to
  // the scenario file.
  std::string path;
  std::string bytes;  // uart_send, expect_uart, type; uart_line settings
  Ps2Key key;         // key, key_down, key_up
  int steps = 0;      // turn
  int dx = 0, dy = 0;  // mouse_move
  MouseButton mouse_button = MouseButton::Left;  // mouse_button, mouse_click
  Ps2Device ps2 = Ps2Device::Keyboard;           // ps2
};

struct Scenario {
  std::string name;
  BoardOptions board;
  std::vector<Step> steps;
};

// yaml-cpp counts lines from 0, editors and the messages here from 1.
int line_of(const YAML::Node& n) { return n.Mark().line + 1; }

// The Windows-1251 codes of a UTF-8 text, for the characters the LCD font has.
bool utf8_to_cp1251(const std::string& s, std::vector<uint8_t>& out) {
  // Decodes one character per pass. For example the bytes D0 90 give cp = 0x10, then (0x10 << 6) |
  // 0x10 = 0x410, the Cyrillic capital A, stored as 0xC0. Four-byte sequences, stray continuation
  // bytes and control characters return false, so a line break in a text is refused too.
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned cp;
    int len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, len = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3;
    else return false;
    // A sequence cut off by the end of the string must be refused before the loop below reads its
    // remaining bytes.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x20 && cp < 0x7F) out.push_back(static_cast<uint8_t>(cp));
    else if (cp >= 0x410 && cp <= 0x44F) out.push_back(static_cast<uint8_t>(0xC0 + cp - 0x410));
    else if (cp == 0x401) out.push_back(0xA8);
    else if (cp == 0x451) out.push_back(0xB8);
    else {
      // These six have no place in Windows-1251; they get the codes 1 to 6 by their position here,
      // so the order matters: 0x2665 is at index 2 and becomes code 3.
      static const unsigned kSymbols[] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660};
      bool found = false;
      for (int k = 0; k < 6; k++)
        if (cp == kSymbols[k]) out.push_back(static_cast<uint8_t>(k + 1)), found = true;
      if (!found) return false;
    }
  }
  return true;
}

// \r, \n, \t, \\ and \xNN in a text, for files that do not use YAML's own escapes.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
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
      // With \x41 the index stands on the x, the two digits make 0x41 and 'A' is added; moving on
      // by 2 leaves the index on the last digit, and the loop's own step passes it. Fewer than two
      // hex digits, as in \x4, end in the false below.
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Bytes as they can be read in a report.
std::string printable(const std::string& s) {
  std::string out;
  char buf[8];
  // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn
  // negative on platforms with signed char and get taken for control characters.
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The name in `what` goes only into the message, so that it says which field was wrong. The scalar
// test comes first because as<std::string>() would throw yaml-cpp's own exception on a map or
// list.
Time duration_of(const YAML::Node& n, const char* what) {
  Time t = 0;
  if (!n.IsScalar() || !parse_duration(n.as<std::string>(), t))
    throw Malformed{line_of(n), std::string("bad duration for ") + what + " (use e.g. 2s, 500ms, 250us, 2min)"};
  return t;
}

// Checks only that the field is there; its type and range are for the caller to check. The line
// reported is that of the map around the missing field.
YAML::Node need(const YAML::Node& map, const char* key, const std::string& step) {
  if (!map.IsMap() || !map[key]) throw Malformed{line_of(map), "step '" + step + "' needs the field '" + key + "'"};
  return map[key];
}

// Turns yaml-cpp's conversion error, which does not name the field, into a Malformed that does.
// bool_of does the same.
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
  // A map or list becomes an empty string here, matches neither word and ends in the same message
  // as a wrong word.
  const std::string v = n.IsScalar() ? n.as<std::string>() : std::string();
  if (v == "encoder") return true;
  if (v == "ps2") return false;
  throw Malformed{line_of(n), "sa2: takes 'ps2' or 'encoder'"};
}

// Keeps both forms: the codes are compared with the LCD's cells, the UTF-8 is printed when the
// step fails.
void set_text(Step& s, const YAML::Node& n) {
  s.text_utf8 = n.as<std::string>();
  if (!utf8_to_cp1251(s.text_utf8, s.text)) throw Malformed{line_of(n), "the text has a character the LCD cannot show"};
}

Step parse_step(const YAML::Node& node) {
  // Two entries in one step usually come from wrong indentation, such as a timeout written beside
  // the step's name instead of below it; taking the first and dropping the other would hide that.
  if (!node.IsMap() || node.size() != 1) throw Malformed{line_of(node), "a step is one 'name: value' entry"};
  const auto entry = *node.begin();
  Step s;
  s.kind = entry.first.as<std::string>();
  s.line = line_of(entry.first);
  const YAML::Node& v = entry.second;
  const std::string& k = s.kind;
  if (k == "wait") {
    s.duration = duration_of(v, "wait");
  } else if (k == "press" || k == "hold" || k == "release") {
    if (!v.IsScalar() || !parse_button(v.as<std::string>(), s.button))
      throw Malformed{line_of(v), "bad button (SELECT, UP, DOWN, LEFT or RIGHT)"};
  } else if (k == "expect_text" || k == "wait_text") {
    if (!v.IsMap()) throw Malformed{line_of(v), "step '" + k + "' needs a map of fields"};
    if (v["text"] && v["contains"]) throw Malformed{line_of(v), "give either 'text' or 'contains'"};
    if (k == "expect_text") {
      s.row = int_of(need(v, "row", k), "row");
      if (v["contains"]) {
        s.contains = true;
        set_text(s, v["contains"]);
      } else {
        set_text(s, need(v, "text", k));
      }
      if (v["col"]) s.col = int_of(v["col"], "col");
    } else {
      // wait_text is a search within a row even though its field is called text; only expect_text
      // compares a whole row. Without a row field s.row stays -1 and every row is searched.
      s.contains = true;
      set_text(s, need(v, "text", k));
      if (v["row"]) s.row = int_of(v["row"], "row");
      s.duration = duration_of(need(v, "timeout", k), "timeout");
    }
    // Row -1 passes this test for wait_text, where it means any row, and fails for expect_text,
    // which needs one.
    if (s.row < -1 || s.row > 7 || (k == "expect_text" && s.row < 0)) throw Malformed{line_of(v), "row must be 0-7"};
    if (s.col < 0 || s.col > 20) throw Malformed{line_of(v), "col must be 0-20"};
  } else if (k == "expect_pin") {
    s.pin = need(v, "pin", k).as<std::string>();
    if (!Mcu::has_pin(s.pin)) throw Malformed{line_of(v), "no MCU pin '" + s.pin + "' (PA0-PC15)"};
    s.level = int_of(need(v, "level", k), "level") != 0;
  } else if (k == "expect_led") {
    s.led = int_of(need(v, "led", k), "led");
    bool known = false;
    // The board's own wiring table decides which LEDs exist, so a wrong number is found here and
    // not when execute asks the board for that LED.
    for (const auto& w : Board::led_wiring()) known |= w.number == s.led;
    if (!known) throw Malformed{line_of(v), "no LED " + std::to_string(s.led) + " (LEDs 2-6 have pins)"};
    // yaml-cpp keeps a key as its plain text, so the key on is found by that name and not read as
    // a yes; only the value is converted.
    s.level = bool_of(need(v, "on", k), "on");
  } else if (k == "expect_buzzer") {
    s.level = bool_of(need(v, "on", k), "on");
  } else if (k == "expect_reset") {
    const std::string cause = need(v, "cause", k).as<std::string>();
    if (cause == "watchdog") s.cause = ResetCause::Watchdog;
    else if (cause == "power-on" || cause == "power") s.cause = ResetCause::PowerOn;
    else throw Malformed{line_of(v), "bad reset cause '" + cause + "' (watchdog or power-on)"};
    s.duration = duration_of(need(v, "timeout", k), "timeout");
  } else if (k == "uart_send") {
    if (!v.IsScalar() || !unescape(v.as<std::string>(), s.bytes)) throw Malformed{line_of(v), "bad escape in uart_send"};
  } else if (k == "type") {
    if (!v.IsScalar() || !unescape(v.as<std::string>(), s.bytes)) throw Malformed{line_of(v), "bad escape in type"};
    // Each character is looked up only to refuse the text early. The keys found are dropped, as
    // execute hands the characters themselves to the keyboard.
    for (char c : s.bytes) {
      Ps2Key key;
      if (!ps2_key_for_char(c, key))
        throw Malformed{line_of(v), "the PS/2 keyboard has no key for \"" + printable(std::string(1, c)) + "\""};
    }
  } else if (k == "key" || k == "key_down" || k == "key_up") {
    if (!v.IsScalar() || !ps2_key_by_name(v.as<std::string>(), s.key))
      throw Malformed{line_of(v), "no PS/2 key '" + (v.IsScalar() ? v.as<std::string>() : std::string()) +
                                      "' (ENTER, ESC, UP, DOWN, LEFT, RIGHT, BACKSPACE, DELETE, F1-F12, LSHIFT, "
                                      "RSHIFT, SPACE, or one character)"};
  } else if (k == "turn") {
    s.steps = int_of(v, "turn");
    if (s.steps == 0) throw Malformed{line_of(v), "turn needs a non-zero number of steps"};
  } else if (k == "sa2") {
    s.level = sa2_of(v);
  } else if (k == "ps2") {
    s.ps2 = ps2_of(v);
  } else if (k == "mouse_move") {
    // One of the two is enough; the missing one stays 0.
    if (!v.IsMap() || (!v["dx"] && !v["dy"]))
      throw Malformed{line_of(v), "mouse_move needs dx and/or dy (PS/2 counts)"};
    if (v["dx"]) s.dx = int_of(v["dx"], "dx");
    if (v["dy"]) s.dy = int_of(v["dy"], "dy");
    if (s.dx < -10000 || s.dx > 10000 || s.dy < -10000 || s.dy > 10000)
      throw Malformed{line_of(v), "mouse_move: dx and dy within -10000 to 10000"};
  } else if (k == "mouse_button") {
    s.mouse_button = mouse_button_of(need(v, "button", k));
    s.level = bool_of(need(v, "down", k), "down");
  } else if (k == "mouse_click") {
    s.mouse_button = mouse_button_of(v);
  } else if (k == "expect_uart") {
    if (!unescape(need(v, "text", k).as<std::string>(), s.bytes)) throw Malformed{line_of(v), "bad escape in text"};
    s.duration = duration_of(need(v, "timeout", k), "timeout");
  } else if (k == "expect_uart_silent") {
    s.duration = duration_of(need(v, "for", k), "for");
  } else if (k == "uart_line") {
    // The settings are parsed here only as a check. Baud rate and format are dropped, and the text
    // itself is kept for set_settings when the step runs.
    uint32_t baud;
    SerialFormat f;
    if (!v.IsScalar() || !parse_line_settings(v.as<std::string>(), baud, f))
      throw Malformed{line_of(v), "bad line settings (like 115200,8N1 or 9600,8E1)"};
    s.bytes = v.as<std::string>();
  } else if (k == "screenshot") {
    if (!v.IsScalar() || v.as<std::string>().empty()) throw Malformed{line_of(v), "screenshot needs a file name"};
    s.path = v.as<std::string>();
  } else if (k == "expect_screenshot") {
    s.path = need(v, "golden", k).as<std::string>();
  } else {
    throw Malformed{s.line, "unknown step '" + k + "'"};
  }
  return s;
}

// Reads the whole file into a Scenario or throws. Unknown entries and board options are errors, so
// that a misspelt option cannot silently leave the board at its default.
Scenario parse(const std::string& path) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw Malformed{0, "cannot read the file"};
  } catch (const YAML::ParserException& e) {
    throw Malformed{e.mark.line + 1, e.msg};
  }
  if (!root.IsMap()) throw Malformed{1, "a scenario is a map with 'name' and 'steps'"};
  Scenario sc;
  if (!root["name"]) throw Malformed{1, "the scenario needs a 'name'"};
  sc.name = root["name"].as<std::string>();
  for (const auto& top : root) {
    const std::string key = top.first.as<std::string>();
    if (key != "name" && key != "board" && key != "steps")
      throw Malformed{line_of(top.first), "unknown entry '" + key + "'"};
  }
  if (const YAML::Node board = root["board"]) {
    if (!board.IsMap()) throw Malformed{line_of(board), "'board' is a map of options"};
    for (const auto& opt : board) {
      const std::string key = opt.first.as<std::string>();
      if (key == "hse") {
        if (opt.second.as<std::string>() != "fail") throw Malformed{line_of(opt.second), "hse: takes only 'fail'"};
        sc.board.hse_fails = true;
      } else if (key == "bounce") {
        sc.board.button_bounce = duration_of(opt.second, "bounce");
      } else if (key == "date") {
        int y = 0, m = 0, d = 0;
        char tail = 0;
        const std::string text = opt.second.as<std::string>();
        // The %c catches anything after the day: for 2024-05-01x sscanf converts four items, not
        // three, and the date is refused. The widths are upper limits, so 2024-5-1 is taken too.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
          throw Malformed{line_of(opt.second), "date: takes YYYY-MM-DD"};
        sc.board.preset_year = y;
        sc.board.preset_month = m;
        sc.board.preset_day = d;
      } else if (key == "sa2") {
        sc.board.sa2_encoder = sa2_of(opt.second);
      } else if (key == "ps2") {
        sc.board.ps2 = ps2_of(opt.second);
      } else if (key == "ps2_clock") {
        const int hz = int_of(opt.second, "ps2_clock");
        // Checked while still signed; a negative number would become a huge frequency in the cast
        // below.
        if (hz < 10000 || hz > 16700) throw Malformed{line_of(opt.second), "ps2_clock: 10000 to 16700 (Hz)"};
        sc.board.ps2_clock_hz = static_cast<uint32_t>(hz);
      } else if (key == "backup") {
        // Relative to the scenario file, not to the directory the program was started in. An
        // absolute path replaces the directory altogether, as std::filesystem's / does.
        sc.board.backup_path =
            (std::filesystem::path(path).parent_path() / opt.second.as<std::string>()).string();
      } else {
        throw Malformed{line_of(opt.first), "unknown board option '" + key + "'"};
      }
    }
  }
  const YAML::Node steps = root["steps"];
  // An empty list is accepted; no step is then executed.
  if (!steps || !steps.IsSequence()) throw Malformed{1, "the scenario needs a list of 'steps'"};
  for (const auto& st : steps) sc.steps.push_back(parse_step(st));
  return sc;
}

// A cell may carry more than one code, and it is enough that the wanted one is among them. A space
// is not looked for among the codes but asked of blank().
bool cell_is(const LcdCell& cell, uint8_t code) {
  if (code == ' ') return cell.blank();
  for (uint8_t c : cell.codes)
    if (c == code) return true;
  return false;
}

// Everything right of the text must be blank, while cells left of col are not looked at. For "AB"
// from col 3, cells 3 and 4 must show A and B and the rest of the row nothing. The size test at
// the end refuses a text too long for the row, whose tail the loop never reaches.
bool row_equals(const LcdText& t, int row, int col, const std::vector<uint8_t>& want) {
  for (int c = col; c < LcdText::kCols; c++) {
    const size_t i = static_cast<size_t>(c - col);
    if (!cell_is(t.cell(c, row), i < want.size() ? want[i] : ' ')) return false;
  }
  return want.size() <= static_cast<size_t>(LcdText::kCols - col);
}

// Tries the text at each column where it still fits. A text longer than a row gives no start at
// all and returns false; an empty one matches at column 0.
bool row_contains(const LcdText& t, int row, const std::vector<uint8_t>& want) {
  for (int start = 0; start + static_cast<int>(want.size()) <= LcdText::kCols; start++) {
    bool all = true;
    for (size_t i = 0; i < want.size() && all; i++) all = cell_is(t.cell(start + static_cast<int>(i), row), want[i]);
    if (all) return true;
  }
  return false;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Keeps references to the scenario and the arguments, so both must outlive it; run_scenario holds
// them for the whole run.
class Runner {
 public:
  Runner(const Scenario& sc, const ScenarioArgs& args) : sc_(sc), args_(args) {
    BoardOptions options = sc.board;
    options.vcd_path = args.vcd_path;
    board_ = std::make_unique<Board>(options);
    font_ = Font::of_firmware();
    // Registered before run() powers the board. The callback captures this, so the Runner must not
    // be moved or copied elsewhere while the board can still call it.
    board_->cpu().on_reset([this](ResetCause c) {
      resets_[static_cast<int>(c)]++;
      resets_changed_ = true;
    });
    base_dir_ = std::filesystem::path(args.path).parent_path();
  }

  // Stops at the first step that fails, as later steps build on the state it should have left.
  // Returns 0 for a pass, 1 for a failed step and 2 when the board's backup cannot be used, which
  // is known only after power_on.
  int run() {
    board_->power_on();
    if (!board_->backup_error().empty()) {
      std::fprintf(stderr, "vboard: %s\n", board_->backup_error().c_str());
      return 2;
    }
    for (const Step& s : sc_.steps) {
      std::string expected, seen;
      if (!execute(s, expected, seen)) {
        report(s, expected, seen);
        return 1;
      }
    }
    std::printf("PASS %s: %zu steps, %s of virtual time\n", sc_.name.c_str(), sc_.steps.size(),
                format_time(board_->now()).c_str());
    return 0;
  }

 private:
  LcdText text() { return LcdText(board_->lcd_frame(), font_); }

  // Fills seen whatever the result, so after a wait_text that ran out the report shows the row as
  // it was at the last look.
  bool matches(const Step& s, std::string& seen) {
    LcdText t = text();
    if (s.row >= 0) {
      seen = "row " + std::to_string(s.row) + " \"" + trimmed(t.row(s.row)) + "\"";
      if (s.kind == "expect_text" && !s.contains) return row_equals(t, s.row, s.col, s.text);
      return row_contains(t, s.row, s.text);
    }
    seen = "no row containing it";
    for (int r = 0; r < LcdText::kRows; r++)
      if (row_contains(t, r, s.text)) return true;
    return false;
  }

  // Runs until cond holds or the timeout passes, looking again only when the
  // LCD or the resets changed.
  bool wait_for(Time timeout, const std::function<bool()>& cond, bool every_step = false) {
    // The deadline is in virtual time, so the host's speed does not change the result. The
    // condition is tried once before any time passes, so something already true costs none.
    const Time end = board_->now() + timeout;
    if (cond()) return true;
    uint64_t seen_version = board_->lcd().version();
    while (board_->now() < end) {
      // The last slice is cut to end exactly at the deadline: a timeout of 12 ms runs as 5, 5 and
      // 2 ms.
      const Time step = std::min<Time>(millis(every_step ? 1 : 5), end - board_->now());
      board_->run_for(step);
      if (every_step || board_->lcd().version() != seen_version || resets_changed_) {
        seen_version = board_->lcd().version();
        resets_changed_ = false;
        if (cond()) return true;
      }
    }
    // One more look at the deadline, for a condition that came true without changing the LCD's
    // version or the reset flag.
    return cond();
  }

  // Returns false only for an expectation not met or a screenshot not written, with expected and
  // seen filled for report(). The other steps act on the board and return true.
  bool execute(const Step& s, std::string& expected, std::string& seen) {
    const std::string& k = s.kind;
    if (k == "wait") {
      board_->run_for(s.duration);
    } else if (k == "press") {
      // A press takes 120 ms of virtual time, half held and half released, so that the firmware
      // can notice both edges. hold and release take none, so two holds in a row put both buttons
      // down at the same moment.
      board_->buttons().hold(s.button);
      board_->run_for(millis(60));
      board_->buttons().release(s.button);
      board_->run_for(millis(60));
    } else if (k == "hold") {
      board_->buttons().hold(s.button);
    } else if (k == "release") {
      board_->buttons().release(s.button);
    } else if (k == "expect_text") {
      expected = "row " + std::to_string(s.row);
      if (s.col != 0) expected += " from col " + std::to_string(s.col);
      expected += (s.contains ? " containing \"" : " \"") + s.text_utf8 + "\"";
      return matches(s, seen);
    } else if (k == "wait_text") {
      expected = (s.row >= 0 ? "row " + std::to_string(s.row) : std::string("a row")) + " containing \"" + s.text_utf8 +
                 "\" within " + format_time(s.duration);
      return wait_for(s.duration, [&] { return matches(s, seen); });
    } else if (k == "expect_pin") {
      expected = s.pin + " at " + (s.level ? "1" : "0");
      const bool level = board_->pin(s.pin).level();
      seen = s.pin + " at " + (level ? "1" : "0");
      return level == s.level;
    } else if (k == "expect_led") {
      expected = "LED" + std::to_string(s.led) + (s.level ? " on" : " off");
      seen = "LED" + std::to_string(s.led) + (board_->led(s.led) ? " on" : " off");
      return board_->led(s.led) == s.level;
    } else if (k == "expect_buzzer") {
      expected = std::string("buzzer ") + (s.level ? "on" : "off");
      seen = std::string("buzzer ") + (board_->buzzer() ? "on" : "off");
      return board_->buzzer() == s.level;
    } else if (k == "expect_reset") {
      const int c = static_cast<int>(s.cause);
      expected = std::string("a ") + reset_cause_name(s.cause) + " reset within " + format_time(s.duration);
      seen = "no such reset";
      // Compares counts and does not wait for a new event, so a reset that came during an earlier
      // step still satisfies this one if no expect_reset has used it up.
      const bool ok = wait_for(s.duration, [&] { return resets_[c] > consumed_[c]; });
      if (ok) consumed_[c]++;
      return ok;
    } else if (k == "uart_send") {
      // No time passes here; the bytes travel while the following steps run the board.
      board_->uart_line().send(s.bytes);
    } else if (k == "type" || k == "key" || k == "key_down" || k == "key_up") {
      Ps2Keyboard& kb = board_->keyboard();
      if (k == "type") kb.type(s.bytes);
      else if (k == "key") kb.tap(s.key);
      else if (k == "key_down") kb.down(s.key);
      else kb.up(s.key);
      // Like a person, the next step comes once the keys are in: the bytes sent
      // (not a held key's repeats) and a little time for the firmware to act.
      const Time end = board_->now() + seconds(600);
      while (kb.busy() && board_->now() < end) board_->run_for(millis(1));
      board_->run_for(millis(100));
    } else if (k == "turn") {
      board_->encoder().turn(s.steps);
      while (board_->encoder().pending() != 0) board_->run_for(millis(1));
      board_->run_for(millis(100));
    } else if (k == "sa2") {
      board_->set_sa2_encoder(s.level);
    } else if (k == "ps2") {
      board_->set_ps2_device(s.ps2);
    } else if (k == "mouse_move" || k == "mouse_button" || k == "mouse_click") {
      Ps2Mouse& m = board_->mouse();
      if (k == "mouse_move") m.move(s.dx, s.dy);
      else if (k == "mouse_button") m.set_button(s.mouse_button, s.level);
      else m.click(s.mouse_button);
      // As with the keyboard: once the mouse has reported it all, and a little
      // time for the firmware to act.
      const Time end = board_->now() + seconds(600);
      while (m.busy() && board_->now() < end) board_->run_for(millis(1));
      board_->run_for(millis(100));
    } else if (k == "expect_uart") {
      expected = "the board to send \"" + printable(s.bytes) + "\" within " + format_time(s.duration);
      // Must refer to the line's live buffer and not to a copy, since the condition below searches
      // it again as bytes arrive.
      const std::string& got = board_->uart_line().received();
      size_t found = std::string::npos;
      // UART bytes change neither the LCD's version nor the reset flag, so every_step is needed
      // for the condition to be tried after each millisecond.
      const bool ok = wait_for(
          s.duration,
          [&] {
            found = got.find(s.bytes, uart_cursor_);
            return found != std::string::npos;
          },
          true);
      seen = "\"" + printable(got.substr(std::min(uart_cursor_, got.size()))) + "\"";
      // The next search starts behind this match. With OK\r\nREADY received, finding READY at 4
      // moves the cursor to 9; the OK skipped on the way can no longer be matched.
      if (ok) uart_cursor_ = found + s.bytes.size();
      return ok;
    } else if (k == "expect_uart_silent") {
      // Only bytes that arrive from now on break the silence; earlier ones, even if no step has
      // matched them, do not count.
      const size_t before = board_->uart_line().received().size();
      board_->run_for(s.duration);
      const std::string& got = board_->uart_line().received();
      expected = "nothing sent for " + format_time(s.duration);
      seen = "\"" + printable(got.substr(before)) + "\"";
      // Bytes from before the silence are given up as well, so a later expect_uart sees only what
      // is sent after this step.
      uart_cursor_ = got.size();
      return got.size() == before;
    } else if (k == "uart_line") {
      board_->uart_line().set_settings(s.bytes);
    } else if (k == "screenshot") {
      std::string error;
      // The same scale of 4 as compare_golden uses, so a file from this step has the size it
      // compares with.
      if (!write_png(board_->lcd_frame(), out_path(s.path), 4, error)) {
        expected = "a screenshot written";
        seen = error;
        return false;
      }
    } else if (k == "expect_screenshot") {
      return compare_golden(s, expected, seen);
    }
    return true;
  }

  std::string out_path(const std::string& name) const {
    // Made when the first file is to be written; nothing happens if the directory already exists.
    std::filesystem::create_directories(args_.out_dir);
    return (std::filesystem::path(args_.out_dir) / name).string();
  }

  // Renders the LCD and compares it byte by byte with the golden file. Any failure, also a missing
  // golden file, leaves an -actual.png in the output directory; a -diff.png is added only when the
  // sizes agree, because write_diff walks both images with one index.
  bool compare_golden(const Step& s, std::string& expected, std::string& seen) {
    const std::string golden = (base_dir_ / s.path).string();
    expected = "the LCD as in " + golden;
    std::vector<uint8_t> want;
    int gw = 0, gh = 0, w = 0, h = 0;
    std::string error;
    const LcdFrame frame = board_->lcd_frame();
    const std::vector<uint8_t> got = render_rgb(frame, 4, w, h);
    const std::string stem = std::filesystem::path(s.path).stem().string();
    if (!read_png(golden, want, gw, gh, error)) {
      seen = error;
    } else if (gw != w || gh != h) {
      seen = "an image of " + std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(gw) + "x" +
             std::to_string(gh);
    } else if (want == got) {
      return true;
    } else {
      size_t differ = 0;
      // Three bytes are one RGB pixel, so a pixel counts once however many of its channels differ.
      for (size_t i = 0; i < got.size(); i += 3)
        if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2]) differ++;
      seen = std::to_string(differ) + " screen pixels differ";
      write_diff(want, got, w, h, out_path(stem + "-diff.png"));
    }
    write_png(frame, out_path(stem + "-actual.png"), 4, error);
    return false;
  }

  // Differing pixels in red over a faded copy of the golden image.
  void write_diff(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int w, int h,
                  const std::string& path) {
    std::vector<uint8_t> diff(got.size());
    for (size_t i = 0; i < got.size(); i += 3) {
      const bool same = got[i] == want[i] && got[i + 1] == want[i + 1] && got[i + 2] == want[i + 2];
      // Halving and adding 128 squeezes 0-255 into 128-255: black becomes mid grey and white stays
      // 255, so the sum always fits a byte and the red stands out.
      diff[i] = same ? static_cast<uint8_t>(128 + want[i] / 2) : 255;
      diff[i + 1] = same ? static_cast<uint8_t>(128 + want[i + 1] / 2) : 0;
      diff[i + 2] = same ? static_cast<uint8_t>(128 + want[i + 2] / 2) : 0;
    }
    std::string error;
    write_rgb_png(diff, w, h, path, error);
  }

  void report(const Step& s, const std::string& expected, const std::string& seen) {
    std::printf("FAIL %s:%d: %s\n", args_.path.c_str(), s.line, s.kind.c_str());
    std::printf("  expected: %s\n", expected.c_str());
    std::printf("  seen:     %s\n", seen.c_str());
    std::printf("  LCD text at %s:\n", format_time(board_->now()).c_str());
    LcdText t = text();
    for (int r = 0; r < LcdText::kRows; r++) std::printf("  |%s|\n", t.row(r, true).c_str());
    std::string error;
    // A failure in menu.yaml leaves menu-failed.png in the output directory. Its path is printed
    // only if the file could be written.
    const std::string shot = out_path(std::filesystem::path(args_.path).stem().string() + "-failed.png");
    if (write_png(board_->lcd_frame(), shot, 4, error)) std::printf("  screenshot: %s\n", shot.c_str());
  }

  const Scenario& sc_;
  const ScenarioArgs& args_;
  std::unique_ptr<Board> board_;
  Font font_;
  std::filesystem::path base_dir_;
  // Resets seen so far, indexed by ResetCause.
  int resets_[3] = {0, 0, 0};
  // How many of those expect_reset steps have used up. After two watchdog resets, two such steps
  // pass at once and a third waits for a new one.
  int consumed_[3] = {0, 0, 0};
  bool resets_changed_ = false;
  // Index into all the bytes received, just behind what the UART expectations have dealt with; it
  // only moves forward.
  size_t uart_cursor_ = 0;
};

}  // namespace

int run_scenario(const ScenarioArgs& args) {
  Scenario sc;
  try {
    sc = parse(args.path);
  } catch (const Malformed& m) {
    std::fprintf(stderr, "%s:%d: %s\n", args.path.c_str(), m.line, m.what.c_str());
    return 2;
  } catch (const YAML::Exception& e) {
    // Catches conversions made without a helper, such as a name that is a list; these carry
    // yaml-cpp's own message and a line counted from 0.
    std::fprintf(stderr, "%s:%d: %s\n", args.path.c_str(), e.mark.line + 1, e.msg.c_str());
    return 2;
  }
  Runner runner(sc, args);
  return runner.run();
}

}  // namespace sim
