// The board's thread of vboard serve and the page messages; see page_session.h.
#include "page_session.h"


#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "run_setup.h"
#include "serial.h"
#include "stall_guard.h"
#include "terminal_view.h"

namespace sim {

using Json = nlohmann::ordered_json;

namespace {

// The board runs in slices of this much virtual time. run() looks at page inputs, tasks and stop_
// between slices, so an input takes effect on a slice boundary.
constexpr Time kSlice = millis(10);
// These rates count wall-clock seconds, so a board running at many times real speed does not send
// the pages more messages.
constexpr double kStatesPerSecond = 10, kLcdsPerSecond = 60;
// UART bytes for the pages are gathered for this long (or this many).
constexpr double kUartGather = 0.02;
constexpr size_t kUartGatherBytes = 4096;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit digits; bytes missing at the end
// count as zero and their digits become '='. The single byte 0x41 gives v = 0x410000, digits 16
// and 16, so "QQ==".
std::string base64(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kBase64[v & 63] : '=';
  }
  return out;
}

// Standard base64 with its padding; false for anything else.
bool unbase64(const std::string& in, std::string& out) {
  // On failure out may hold the groups decoded before the bad one, so a caller uses it only after
  // true. An empty input succeeds with an empty output.
  out.clear();
  if (in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      const char c = in[i + k];
      // strchr also finds the terminating NUL of kBase64, which would pass a zero byte off as
      // digit 64; it is ruled out first.
      const char* at = c == '\0' ? nullptr : std::strchr(kBase64, c);
      int d;
      // Padding counts only as the third or fourth character of the last group. Once one '=' was
      // seen, pad == 0 fails for a digit, so "QQ=A" is refused.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        d = 0;
        pad++;
      } else if (at != nullptr && pad == 0) {
        d = static_cast<int>(at - kBase64);
      } else {
        return false;
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    // Each '=' takes one byte off the group: "QQ==" has pad 2 and yields only the top byte, 0x41.
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return true;
}

// Virtual time in nanoseconds (a unit is 7.8125 ns).
uint64_t nanos(Time t) { return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * 125 / 16); }

// A piece of a page's message in a log line: printable ASCII, cut short.
std::string loggable(const std::string& s) {
  // Control characters and non-ASCII bytes become '?', so a page's text cannot send escape
  // sequences to the terminal. Exactly 60 characters come back whole; a 61st turns the rest into
  // "...".
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= 60) return out + "...";
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

// A missing field and one of the wrong type are treated alike, and out is written only on success.
// The number 1 does not pass for true.
bool get_bool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A number, rounded to a whole one, within [lo, hi].
bool get_int(const Json& j, const char* key, int lo, int hi, int& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return false;
  // Rounding comes before the range check: 100.4 passes a limit of 100, and 0.4 becomes 0, which
  // "turn" then refuses.
  const double v = std::round(it->get<double>());
  // Written as a negation so that a NaN fails too. Checking before the cast keeps the conversion
  // to int in range.
  if (!(v >= lo && v <= hi)) return false;
  out = static_cast<int>(v);
  return true;
}

bool get_string(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// What a message lacks: "a field 'down' (true or false)".
bool bad(std::string& why, const std::string& t, const char* field) {
  // Returns false in every case, so a parser branch can set the reason and leave in one statement.
  why = "\"" + t + "\" needs " + field;
  return false;
}

}  // namespace

// Turns a browser's KeyboardEvent.code into the name ps2_key_by_name() takes, or "" for a key
// without one. The table holds the irregular names; the patterns below handle the families: "KeyA"
// gives "a", "Digit5" gives "5", "Numpad7" gives "KP7", and "F1" to "F12" stay as they are.
std::string ps2_key_of_code(const std::string& code) {
  static const std::map<std::string, std::string> kCodes = {
      {"Enter", "ENTER"},        {"Escape", "ESC"},          {"Backspace", "BACKSPACE"},
      {"Tab", "TAB"},            {"Space", "SPACE"},         {"ShiftLeft", "LSHIFT"},
      {"ShiftRight", "RSHIFT"},  {"ControlLeft", "LCTRL"},   {"ControlRight", "RCTRL"},
      {"AltLeft", "LALT"},       {"AltRight", "RALT"},       {"CapsLock", "CAPSLOCK"},
      {"NumLock", "NUMLOCK"},    {"ArrowUp", "UP"},          {"ArrowDown", "DOWN"},
      {"ArrowLeft", "LEFT"},     {"ArrowRight", "RIGHT"},    {"Delete", "DELETE"},
      {"Home", "HOME"},          {"End", "END"},             {"PageUp", "PGUP"},
      {"PageDown", "PGDN"},      {"Insert", "INSERT"},       {"NumpadEnter", "KP_ENTER"},
      {"NumpadDivide", "KP_SLASH"}, {"NumpadMultiply", "KP_STAR"}, {"NumpadSubtract", "KP_MINUS"},
      {"NumpadAdd", "KP_PLUS"},  {"NumpadDecimal", "KP_DOT"}, {"Minus", "-"},
      {"Equal", "="},            {"BracketLeft", "["},       {"BracketRight", "]"},
      {"Backslash", "\\"},       {"Semicolon", ";"},         {"Quote", "'"},
      {"Backquote", "`"},        {"Comma", ","},             {"Period", "."},
      {"Slash", "/"},
  };
  auto it = kCodes.find(code);
  if (it != kCodes.end()) return it->second;
  if (code.size() == 4 && code.rfind("Key", 0) == 0 && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  if (code.size() == 6 && code.rfind("Digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(code[5])))
    return code.substr(5);
  if (code.size() == 7 && code.rfind("Numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(code[6])))
    return "KP" + code.substr(6);
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const std::string n = code.substr(1);
    // Both characters are known to be digits before std::stoi, so it cannot throw. "F05" fails on
    // the leading zero, and "F13" fails the range test and ends as "".
    if (std::isdigit(static_cast<unsigned char>(n[0])) && n[0] != '0' &&
        (n.size() == 1 || std::isdigit(static_cast<unsigned char>(n[1])))) {
      const int f = std::stoi(n);
      if (f >= 1 && f <= 12) return code;
    }
  }
  return "";
}

// Checks a message completely before it is queued. The names are test-parsed here because apply()
// parses them again without looking at the result, so a name let through unchecked would leave it
// with an unset value.
bool parse_page_message(const std::string& text, PageInput& out, std::string& why) {
  // The false turns off exceptions: malformed text gives a discarded value instead of throwing on
  // the caller's thread.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    why = "not JSON";
    return false;
  }
  std::string t;
  if (!j.is_object() || !get_string(j, "t", t)) {
    why = "not a JSON object with a string \"t\"";
    return false;
  }
  using K = PageInput::Kind;
  PageInput in;
  if (t == "button") {
    in.kind = K::Button;
    Button b;
    // b serves only for the check; the name itself travels on, since held_ and the recorder work
    // with text.
    if (!get_string(j, "name", in.name) || !parse_button(in.name, b))
      return bad(why, t, "a \"name\" (SELECT, UP, DOWN, LEFT or RIGHT)");
    if (!get_bool(j, "down", in.on)) return bad(why, t, "\"down\" (true or false)");
  } else if (t == "turn") {
    in.kind = K::Turn;
    if (!get_int(j, "steps", -100, 100, in.a) || in.a == 0) return bad(why, t, "\"steps\" (-100 to 100, not 0)");
  } else if (t == "key") {
    in.kind = K::Key;
    std::string code;
    // The name is translated here, so everything after the parser sees the PS/2 name and no longer
    // the browser's code.
    if (!get_string(j, "code", code) || (in.name = ps2_key_of_code(code)).empty())
      return bad(why, t, "a \"code\" of a key the PS/2 keyboard has");
    if (!get_bool(j, "down", in.on)) return bad(why, t, "\"down\" (true or false)");
  } else if (t == "mouse") {
    in.kind = K::Mouse;
    if (!get_int(j, "dx", -10000, 10000, in.a) || !get_int(j, "dy", -10000, 10000, in.b))
      return bad(why, t, "\"dx\" and \"dy\" (-10000 to 10000)");
  } else if (t == "mouse_button") {
    in.kind = K::MouseButton;
    MouseButton b;
    if (!get_string(j, "button", in.name) || !parse_mouse_button(in.name, b))
      return bad(why, t, "a \"button\" (left, right or middle)");
    if (!get_bool(j, "down", in.on)) return bad(why, t, "\"down\" (true or false)");
  } else if (t == "uart") {
    in.kind = K::Uart;
    std::string data;
    if (!get_string(j, "data", data) || !unbase64(data, in.bytes)) return bad(why, t, "\"data\" in base64");
  } else if (t == "uart_line") {
    in.kind = K::UartLine;
    // Only the type is checked here. The line itself judges the settings in apply(), where a
    // refusal can be shown to the pages as an event.
    if (!get_string(j, "settings", in.name)) return bad(why, t, "\"settings\" (like \"9600,8E1\")");
  } else if (t == "sa2") {
    in.kind = K::Sa2;
    if (!get_bool(j, "encoder", in.on)) return bad(why, t, "\"encoder\" (true or false)");
  } else if (t == "ps2") {
    in.kind = K::Ps2;
    Ps2Device d;
    if (!get_string(j, "device", in.name) || !parse_ps2_device(in.name, d))
      return bad(why, t, "a \"device\" (keyboard, mouse or none)");
  } else if (t == "adc") {
    in.kind = K::Adc;
    if (!get_int(j, "mv", 0, 3300, in.a)) return bad(why, t, "\"mv\" (0 to 3300)");
  } else if (t == "loopback") {
    in.kind = K::Loopback;
    if (!get_bool(j, "on", in.on)) return bad(why, t, "\"on\" (true or false)");
  } else if (t == "reset") {
    in.kind = K::Reset;
  } else if (t == "speed") {
    in.kind = K::Speed;
    if (!get_string(j, "mode", in.name) || (in.name != "realtime" && in.name != "fast" && in.name != "max"))
      return bad(why, t, "a \"mode\" (realtime, fast or max)");
    if (j.contains("factor") && !get_int(j, "factor", 1, 1000, in.factor))
      return bad(why, t, "a \"factor\" from 1 to 1000");
    if (!j.contains("factor")) in.factor = 0;  // keep the one chosen before
  } else if (t == "pause") {
    in.kind = K::Pause;
  } else if (t == "resume") {
    in.kind = K::Resume;
  } else if (t == "step") {
    in.kind = K::Step;
    if (!get_int(j, "ms", 1, 10000, in.a)) return bad(why, t, "\"ms\" (1 to 10000)");
  } else {
    why = "unknown \"t\": \"" + t + "\"";
    return false;
  }
  // Filled in only now, so a refused message leaves the caller's out untouched.
  out = std::move(in);
  return true;
}

PageSession::PageSession(const ServeArgs& args, const std::string& vcd_path) : args_(args), vcd_path_(vcd_path) {
  factor_ = args.factor;
  // A speed other than "max" or "fast" gives Realtime, "paused" included. That start therefore has
  // Realtime as its running_mode_, which is what the first resume switches to.
  mode_ = args.speed == "max" ? Mode::Max : args.speed == "fast" ? Mode::Fast : Mode::Realtime;
  running_mode_ = mode_;
  if (args.speed == "paused") mode_ = Mode::Paused;
}

PageSession::~PageSession() = default;

// Builds the session in a fixed order: the board, then its listeners, then power-on, then the
// recorder and the first messages. run() uses board_, live_, log_ and recorder_ without checking
// them, so it needs a start() that returned true.
bool PageSession::start() {
  std::unique_ptr<UartHost> no_host;
  if (!check_before_the_board(args_.board, no_host)) return false;
  BoardOptions options = board_options_of(args_.board);
  options.vcd_path = vcd_path_;
  // What a person follows in a session: not the LCD's bus, which changes all
  // the time and would make the file large quickly.
  options.vcd_signals = {"LED*", "BUZZER", "BTN_*", "PS2_*", "LCD_LED", "SW3", "LINE_*", "RS485_EN",
                         "RESET_CAUSE", "RESETS"};
  board_ = std::make_unique<Board>(options);
  if (!board_->vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write the session's VCD file %s\n", vcd_path_.c_str());
    return false;
  }
  board_->uart_line().set_settings(args_.board.uart_line);
  board_->uart_line().quiet(true);  // the pages see the garbled bytes themselves
  // uart_out_ is filled here while the board runs and emptied by flush_uart(), both on the board's
  // thread, so it needs no lock.
  board_->uart_line().on_byte([this](uint8_t b) { uart_out_ += static_cast<char>(b); });
  font_ = Font::of_firmware();
  log_ = std::make_unique<EventLog>(EventChoice{}, [this](const std::string& line) { event_line(line); });
  // Set before power_on(), so a reset event raised during power-on is logged and counted as well.
  board_->on_event([this](const BoardEvent& e) {
    log_->add(e);
    if (e.kind == BoardEvent::Kind::Reset) {
      last_reset_ = e.cause;
      last_reset_at_ = e.time;
      resets_++;
    }
  });
  live_ = std::make_unique<LiveView>(*board_);  // before power-on, to see its reset
  board_->power_on();
  if (!board_->backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board_->backup_error().c_str());
    return false;
  }
  Recorder::Start s;
  s.hse_fails = options.hse_fails;
  s.sa2_encoder = options.sa2_encoder;
  s.ps2 = options.ps2;
  s.adc_mv = options.adc_mv;
  s.lines_loopback = options.lines_loopback;
  // Read back from the line rather than from the arguments, so the recording starts with the
  // settings actually in force.
  s.uart_line = board_->uart_line().settings();
  // A date kept in the backup file: the replay's board is given it.
  const Bkp& bkp = board_->mcu().bkp;
  // The date registers are read only when both marker registers match. A date out of range puts
  // year back to 0, while month and day keep what was read.
  if (bkp.general(1) == 0x555A && bkp.general(2) == 0x4545) {
    s.year = static_cast<int>(bkp.general(3));
    s.month = static_cast<int>(bkp.general(4));
    s.day = static_cast<int>(bkp.general(5));
    if (s.year < 2000 || s.year > 2099 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31) s.year = 0;
  }
  recorder_ = std::make_unique<Recorder>(s);
  // Both are forced so that state_cache_ and lcd_cache_ hold a message before a page asks for its
  // greeting.
  publish(true);
  publish_lcd(true);
  return true;
}

// Only asks for the end. Waking the board's thread cuts short a sleep in pace() or in a pause;
// run() leaves at its next check, and finished() tells when it has.
void PageSession::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  wake_.notify_all();
}

bool PageSession::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

// Parses without the lock and then only queues: the board is not touched here, as run() applies
// the queue on its own thread. The page pointer serves purely as a key to tell pages apart.
void PageSession::take_message(const std::string& text, const void* page) {
  PageInput in;
  std::string why;
  if (!parse_page_message(text, in, why)) {
    std::fprintf(stderr, "vboard: page message ignored: %s\n", loggable(why).c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  using K = PageInput::Kind;
  if (in.kind == K::Button || in.kind == K::Key || in.kind == K::MouseButton) {
    auto& held = held_[page];
    const auto what = std::make_pair(in.kind, in.name);
    if (in.on) {
      // The matching release is stored ready-made for each thing a page holds down, so page_left()
      // can queue it if the page goes before letting go.
      PageInput release = in;
      release.on = false;
      held[what] = release;
    } else {
      held.erase(what);
    }
  }
  inputs_.push_back(std::move(in));
  wake_.notify_all();
}

// A page closed while holding UP would otherwise leave the button pressed. Its releases go behind
// the inputs already queued, so a press still waiting is applied before its release.
void PageSession::page_left(const void* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = held_.find(page);
  if (it == held_.end()) return;
  for (const auto& [what, release] : it->second) inputs_.push_back(release);
  held_.erase(it);
  wake_.notify_all();
}

std::vector<std::string> PageSession::greeting() {
  Json hello = {{"t", "hello"}, {"version", 1}};
  Json leds = Json::array();
  for (const auto& w : Board::led_wiring()) leds.push_back(w.number);
  hello["leds"] = leds;
  hello["buttons"] = {"SELECT", "UP", "DOWN", "LEFT", "RIGHT"};
  // One lock covers backlog, state and LCD, so they are copied together. They go after the hello,
  // and the current state comes after the old events. Only cached strings and the fixed wiring are
  // used, so this need not wait for the board's thread.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out{hello.dump()};
  out.insert(out.end(), events_.begin(), events_.end());
  out.push_back(state_cache_);
  out.push_back(lcd_cache_);
  return out;
}

bool PageSession::screenshot_png(int scale, std::string& png, std::string& error) {
  LcdFrame frame;
  {
    // Just the copy is made under the lock; the slower PNG encoding then holds up neither the
    // board nor the other pages.
    std::lock_guard<std::mutex> lock(mutex_);
    frame = frame_cache_;
  }
  return encode_png(frame, scale, png, error);
}

bool PageSession::session_vcd(std::vector<FilePiece>& vcd, std::string& error) {
  // Owned by the task as much as by the asker, who may stop waiting first.
  struct Answer {
    std::vector<FilePiece> pieces;
    std::string error;
    bool ok = false;
  };
  auto answer = std::make_shared<Answer>();
  // The lambda holds answer by value. If the wait times out, the task can still run later and
  // write into an object that exists.
  const bool answered = on_board([this, answer] { answer->ok = board_->vcd_snapshot(answer->pieces, answer->error); });
  if (!answered) {
    error = "the board has stopped";
    return false;
  }
  vcd = std::move(answer->pieces);
  error = answer->error;
  return answer->ok;
}

bool PageSession::scenario_yaml(std::string& yaml) {
  return on_board([&] { yaml = recorder_->scenario(board_->now(), LcdText(board_->lcd_frame(), font_)); });
}

// Runs a task on the board's thread between two slices and waits for it.
bool PageSession::on_board(const std::function<void()>& task) {
  // Shared because std::function needs a copyable lambda and a promise is not copyable. It also
  // keeps the promise alive when the asker stops waiting first.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock that run() takes to set finished_. A task is thus either refused here
    // or queued in time for the last run_tasks().
    if (finished_) return false;
    tasks_.push_back([task, done] {
      task();
      done->set_value();
    });
    wake_.notify_all();
  }
  // Must not be reached from the board's thread, which would wait for itself until the time is up.
  // A timeout does not withdraw the task; it stays queued.
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

void PageSession::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out so the tasks run without the lock. Those added meanwhile wait for the next
    // round.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();
}

void PageSession::record(const std::string& step) {
  // Stamps the step with the virtual time and the LCD as it stands, which ties the recorded input
  // to what was on the display when it came.
  recorder_->input(board_->now(), step, LcdText(board_->lcd_frame(), font_), board_->lcd().version());
}

// Runs on the board's thread between slices, so it may change the board freely. Most settings and
// presses that change nothing return before record(), which keeps repeats out of the recording.
void PageSession::apply(const PageInput& in) {
  using K = PageInput::Kind;
  Board& b = *board_;
  switch (in.kind) {
    case K::Button: {
      Button button;
      parse_button(in.name, button);
      if (b.buttons().held(button) == in.on) return;
      if (in.on) b.buttons().hold(button);
      else b.buttons().release(button);
      record(std::string(in.on ? "hold: " : "release: ") + in.name);
      return;
    }
    case K::Turn:
      b.encoder().turn(in.a);
      record("turn: " + std::to_string(in.a));
      return;
    case K::Key: {
      // A browser repeats a held key; the keyboard has its own typematic repeat.
      bool& held = keys_down_[in.name];
      // A key seen for the first time starts as false in the map, so the release of a key never
      // pressed is ignored as well.
      if (held == in.on) return;
      held = in.on;
      Ps2Key key;
      ps2_key_by_name(in.name, key);
      if (in.on) b.keyboard().down(key);
      else b.keyboard().up(key);
      record(std::string(in.on ? "key_down: " : "key_up: ") + Recorder::uart_text(in.name));
      return;
    }
    case K::Mouse:
      if (in.a == 0 && in.b == 0) return;
      // Screen pixels down are counts towards the person.
      b.mouse().move(in.a, -in.b);
      // The recording has the board's direction, not the page's: a page's dy of 5 is moved and
      // written as -5.
      record("mouse_move: {dx: " + std::to_string(in.a) + ", dy: " + std::to_string(-in.b) + "}");
      return;
    case K::MouseButton: {
      MouseButton mb;
      parse_mouse_button(in.name, mb);
      b.mouse().set_button(mb, in.on);
      record("mouse_button: {button: " + in.name + ", down: " + (in.on ? "true" : "false") + "}");
      return;
    }
    case K::Uart:
      if (in.bytes.empty()) return;
      b.uart_line().send(in.bytes);
      record("uart_send: " + Recorder::uart_text(in.bytes));
      return;
    case K::UartLine:
      if (!b.uart_line().set_settings(in.name)) {
        event_line("[" + format_time(b.now()) + "] line settings '" + loggable(in.name) +
                   "' refused (like 115200,8N1 or 9600,8E1); the PC end keeps " + b.uart_line().settings());
        return;
      }
      // Records the settings as the line reports them, not the page's own text.
      record("uart_line: " + Recorder::quoted(b.uart_line().settings()));
      return;
    case K::Sa2:
      if (b.sa2_encoder() == in.on) return;
      b.set_sa2_encoder(in.on);
      record(std::string("sa2: ") + (in.on ? "encoder" : "ps2"));
      return;
    case K::Ps2: {
      Ps2Device d;
      parse_ps2_device(in.name, d);
      if (b.ps2_device() == d) return;
      b.set_ps2_device(d);
      record("ps2: " + in.name);
      return;
    }
    case K::Adc:
      if (b.analog_input_mv() == in.a) return;
      b.set_analog_input_mv(in.a);
      record("adc: " + std::to_string(in.a) + "mV");
      return;
    case K::Loopback:
      if (b.lines().loopback() == in.on) return;
      b.lines().set_loopback(in.on);
      record(std::string("lines: ") + (in.on ? "loopback" : "open"));
      return;
    case K::Reset:
      // Recorded before the request, so the step carries the time and display from before the
      // reset.
      record("reset: button");
      b.cpu().request_reset(ResetCause::External);
      return;
    case K::Speed:
      // Choosing a speed also ends a pause and drops an unfinished step.
      mode_ = in.name == "realtime" ? Mode::Realtime : in.name == "fast" ? Mode::Fast : Mode::Max;
      running_mode_ = mode_;
      if (in.factor != 0) factor_ = in.factor;
      step_end_ = 0;
      // Without a new anchor the past would be measured at the new speed. After 100 virtual
      // seconds run in 10 real ones at factor 10, a change to realtime would sleep for 90 seconds.
      anchor_pace();
      return;
    case K::Pause:
      // A second pause must not store Paused as the mode to return to, or resume would have no
      // effect.
      if (mode_ != Mode::Paused) running_mode_ = mode_;
      mode_ = Mode::Paused;
      step_end_ = 0;
      return;
    case K::Resume:
      if (mode_ != Mode::Paused) return;
      mode_ = running_mode_;
      step_end_ = 0;
      // The time spent paused must not count as lag.
      anchor_pace();
      return;
    case K::Step:
      if (mode_ != Mode::Paused) running_mode_ = mode_;
      mode_ = Mode::Paused;
      // The mode stays Paused; a step_end_ ahead of now is what makes run() go on. The end counts
      // from now, so a new step replaces an unfinished one instead of adding to it.
      step_end_ = b.now() + millis(static_cast<uint64_t>(in.a));
      return;
  }
}

void PageSession::anchor_pace() {
  anchor_wall_ = wall_seconds();
  anchor_virtual_ = board_->now();
}

// Sleeps until the wall clock has caught up with virtual time at the chosen
// speed, waking early for a page's input. A board that cannot keep up is not
// raced ahead afterwards: it starts counting afresh.
void PageSession::pace() {
  if (mode_ == Mode::Max || mode_ == Mode::Paused) return;
  const double factor = mode_ == Mode::Fast ? factor_ : 1;
  // At factor 4, two virtual seconds after the anchor are due half a real second after it.
  const double due = anchor_wall_ + to_seconds(board_->now() - anchor_virtual_) / factor;
  const double ahead = due - wall_seconds();
  // A lag of up to a quarter second is kept and made up by later slices; a larger one is written
  // off.
  if (ahead < -0.25) {
    anchor_pace();
    return;
  }
  if (ahead <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Waking early loses no time: the anchor stays, so the next call sleeps for what is still left.
  wake_.wait_for(lock, std::chrono::duration<double>(ahead),
                 [this] { return stop_ || !inputs_.empty() || !tasks_.empty(); });
}

void PageSession::broadcast(std::string msg) {
  // All receivers share one immutable string. Without a send_ the message is dropped, though
  // events, state and LCD remain in their caches. Callers let go of mutex_ first.
  if (send_) send_(std::make_shared<const std::string>(std::move(msg)));
}

// Each line goes to the pages there are, and stays in the backlog that a page
// opened later gets first.
void PageSession::event_line(const std::string& text) {
  // With the replace handler, bytes that are not valid UTF-8 become a replacement character; by
  // default dump() would throw.
  std::string msg = Json{{"t", "event"}, {"text", text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(msg);
    if (events_.size() > kEventBacklog) events_.pop_front();
  }
  broadcast(std::move(msg));
}

std::string PageSession::state_json() {
  Board& b = *board_;
  // Indexed by the value of mode_, so the order has to follow the Mode enum.
  static const char* const kModes[] = {"realtime", "fast", "max", "paused"};
  Json leds = Json::object();
  for (const auto& w : Board::led_wiring()) leds[std::to_string(w.number)] = b.led(w.number);
  Json j = {{"t", "state"},
            {"time_ns", nanos(b.now())},
            {"mode", kModes[static_cast<int>(mode_)]},
            {"factor", factor_},
            {"ratio", ratio_},
            {"leds", leds},
            {"buzzer", b.buzzer()},
            {"reset", {{"cause", reset_cause_name(last_reset_)}, {"time_ns", nanos(last_reset_at_)}, {"count", resets_}}},
            {"uart_line", b.uart_line().settings()},
            {"ps2", ps2_device_name(b.ps2_device())},
            {"sa2", b.sa2_encoder()},
            {"adc_mv", b.analog_input_mv()},
            {"loopback", b.lines().loopback()},
            {"recording", recorder_ ? recorder_->complete() : true}};
  return j.dump();
}

std::string PageSession::lcd_json(const LcdFrame& f) const {
  // One bit per pixel, 16 bytes per row, the leftmost pixel in the highest bit. Pixel (10, 2) is
  // byte 2 * 16 + 1 = 33, mask 0x80 >> 2 = 0x20.
  uint8_t rows[LcdFrame::kHeight * LcdFrame::kWidth / 8] = {};
  for (int y = 0; y < LcdFrame::kHeight; y++)
    for (int x = 0; x < LcdFrame::kWidth; x++)
      if (f.pixel(x, y)) rows[y * 16 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return Json{{"t", "lcd"}, {"time_ns", nanos(board_->now())}, {"backlight", f.backlight}, {"pixels", base64(rows, sizeof rows)}}
      .dump();
}

void PageSession::publish(bool force_state) {
  const double now = wall_seconds();
  if (now - ratio_wall_ >= 0.5) {
    // The speed reached, measured over at least half a second to smooth it: 1.5 virtual seconds in
    // 0.5 real ones give 3. The first call has no earlier point to measure from and gives 0.
    ratio_ = ratio_wall_ == 0 ? 0 : to_seconds(board_->now() - ratio_virtual_) / (now - ratio_wall_);
    ratio_ = std::round(ratio_ * 1000) / 1000;
    ratio_wall_ = now;
    ratio_virtual_ = board_->now();
  }
  if (force_state || now - last_state_ >= 1 / kStatesPerSecond) {
    last_state_ = now;
    std::string s = state_json();
    {
      // The text is built before locking, so the lock covers no more than the copy for later
      // pages.
      std::lock_guard<std::mutex> lock(mutex_);
      state_cache_ = s;
    }
    broadcast(std::move(s));
  }
}

void PageSession::publish_lcd(bool force) {
  const uint64_t version = board_->lcd().version();
  if (version != lcd_version_sent_) {
    const LcdFrame f = board_->lcd_frame();
    lcd_version_sent_ = version;
    // The version can move on without a visible change, such as the same pixels written again;
    // comparing frames avoids sending those. frame_cache_ is updated at once, so a screenshot does
    // not wait for the rate limit.
    if (!(f == frame_sent_)) {
      frame_sent_ = f;
      lcd_pending_ = true;
      std::lock_guard<std::mutex> lock(mutex_);
      frame_cache_ = f;
    }
  }
  const double now = wall_seconds();
  if (!lcd_pending_ && !force) return;
  // A change that comes too soon stays pending and goes out with a later call, which sends the
  // newest frame; the ones between are skipped.
  if (!force && now - last_lcd_ < 1 / kLcdsPerSecond) return;
  last_lcd_ = now;
  lcd_pending_ = false;
  std::string s = lcd_json(frame_sent_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lcd_cache_ = s;
  }
  broadcast(std::move(s));
}

void PageSession::flush_uart(bool force) {
  if (uart_out_.empty()) return;
  const double now = wall_seconds();
  // After a quiet spell the first bytes go out at once, since last_uart_ is long past. In a steady
  // stream they wait for the time or the size limit, whichever comes first.
  if (!force && uart_out_.size() < kUartGatherBytes && now - last_uart_ < kUartGather) return;
  last_uart_ = now;
  broadcast(Json{{"t", "uart"}, {"data", base64(reinterpret_cast<const uint8_t*>(uart_out_.data()), uart_out_.size())}}
                .dump());
  uart_out_.clear();
}

int PageSession::run() {
  Board& b = *board_;
  LiveView& live = *live_;
  if (!address_.empty()) live.set_address(address_);
  KeyInput keys(b, live, args_.show);
  if (args_.show) StallGuard::on_stall(give_the_terminal_back);
  anchor_pace();
  uint64_t keys_seen = 0;
  while (true) {
    // Taken out under the lock and applied without it, because apply() can reach event_line(),
    // which locks mutex_ itself.
    std::deque<PageInput> inputs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
      inputs.swap(inputs_);
    }
    if (args_.show) {
      if (!keys.poll_keys()) break;
      // Terminal keys reach the board through KeyInput and not through apply(), so the recorder is
      // told separately that such input came.
      if (keys.keys_taken() != keys_seen) {
        keys_seen = keys.keys_taken();
        recorder_->terminal_input(b.now());
      }
    }
    // The pages' inputs enter here, between two slices.
    for (const PageInput& in : inputs) apply(in);
    run_tasks();
    // Forced so the pages see the effect of an input at once, even while paused.
    if (!inputs.empty()) publish(true);

    // Checked again because a stop may have come while the inputs and tasks ran.
    if (stop_requested()) break;
    // A plain pause has step_end_ 0 and always enters here. A step enters only once its end is
    // reached; until then it falls through and runs slices, unpaced, as pace() returns at once
    // when paused.
    if (mode_ == Mode::Paused && step_end_ <= b.now()) {
      const bool stepped = step_end_ != 0;
      step_end_ = 0;
      // What the step brought goes out before the state that ends it.
      log_->advance(b.now());
      publish_lcd(stepped);
      flush_uart(stepped);
      publish(stepped);
      if (args_.show) {
        if (take_resize()) live.resize();
        if (!live.draw()) break;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // The time limit keeps the loop turning during a pause, so terminal keys, resizing and the
      // regular state message still work.
      wake_.wait_for(lock, std::chrono::milliseconds(50),
                     [this] { return stop_ || !inputs_.empty() || !tasks_.empty(); });
      continue;
    }
    Time next = b.now() + kSlice;
    // Shortens the last slice to end on the step: 25 ms run as 10, 10 and 5.
    if (mode_ == Mode::Paused && step_end_ < next) next = step_end_;
    b.run_until(next);
    log_->advance(b.now());
    flush_uart();
    publish_lcd(false);
    publish(false);
    if (args_.show) {
      if (take_resize()) live.resize();
      if (!live.draw()) break;
    }
    pace();
  }
  if (args_.show) live.finish();
  log_->finish();
  {
    // From here on on_board() refuses new tasks, so the run_tasks() below takes the last ones
    // there can be. Setting this after that call would leave a gap in which a task is queued and
    // never run.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  run_tasks();  // the askers already waiting get their answer
  return 0;
}

}  // namespace sim
