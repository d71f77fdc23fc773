// vboard: the virtual demo board. `run` powers it on and prints what a person
// at the board would notice (LEDs, the buzzer, resets, Ethernet settings) with
// virtual times, or draws it live in the terminal and takes keys and the
// pointer; `scenario` runs a scenario file. Leaves out the parsing of the
// command line (cli.cpp) and the scenario runner (scenario.cpp).
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bkp.h"
#include "board.h"
#include "cli.h"
#include "event_log.h"
#include "lcd_view.h"
#include "scenario.h"
#include "serial.h"
#include "stall_guard.h"
#include "terminal_screen.h"
#include "uart_host.h"

#ifndef VBOARD_VERSION
#define VBOARD_VERSION "0.0.0"
#endif

namespace {

volatile sig_atomic_t g_stop = 0, g_hangup = 0, g_resized = 0;
void on_signal(int sig) {
  g_stop = 1;
  if (sig == SIGHUP) g_hangup = 1;
}
void on_resize(int) { g_resized = 1; }

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Real-time pacing only sleeps between slices; the simulation itself never
// looks at the wall clock.
void pace(double wall_start, sim::Time virtual_now) {
  const double ahead = sim::to_seconds(virtual_now) - (wall_seconds() - wall_start);
  if (ahead > 0) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ahead);
    ts.tv_nsec = static_cast<long>((ahead - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
  }
}

// The keys of the interactive mode (see KeyInput), shown under the LCD where
// the terminal has room; Ctrl-D always is.
const char* const kKeyHelp[] = {"arrows, Enter: the buttons", "PgUp/PgDn: turn the encoder", "Ctrl-T: switch SA2",
                                "Ctrl-P: PS/2 keyboard/mouse/none", "F5/F6: analog input -/+ 100 mV",
                                "F7: line test connector looped back/open"};
const char* const kKeyboardHelp[] = {"keys, Esc, Backspace, Shift/Ctrl+arrows, Alt+Enter: PS/2 keyboard", ""};
const char* const kMouseHelp[] = {"PS/2 mouse: the pointer over the LCD (buttons, wheel: encoder),",
                                  "or Shift/Ctrl+arrows and l, m, r"};

// The terminal's size in characters; without a terminal on standard output,
// $COLUMNS and $LINES, or room for the full-size picture.
void terminal_size(int& cols, int& rows) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
    return;
  }
  const char* c = std::getenv("COLUMNS");
  const char* r = std::getenv("LINES");
  cols = c != nullptr && std::atoi(c) > 0 ? std::atoi(c) : 132;
  rows = r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : 50;
}

// The LCD drawn in the terminal at the size that fits it, with the LEDs, the
// buzzer, the virtual time, the last reset and the analog and line levels
// below it, the keys where there is room, and the board's warnings scrolling
// at the bottom. At most kFramesPerSecond frames a wall-clock second, each
// rewriting only what changed; the simulation never waits for it.
class LiveView {
 public:
  static constexpr double kFramesPerSecond = 20;

  explicit LiveView(sim::Board& board) : board_(board) {
    board_.on_event([this](const sim::BoardEvent& e) {
      if (e.kind != sim::BoardEvent::Kind::Reset) return;
      resets_++;
      last_reset_ = e.cause;
      last_reset_at_ = e.time;
    });
  }

  // Draws a frame if one is due (always when forced); false once the
  // terminal cannot be written to.
  bool draw(bool force = false) {
    const double now = wall_seconds();
    if (!force && laid_out_ && now - last_frame_ < 1 / kFramesPerSecond) return true;
    last_frame_ = now;
    std::vector<sim::StatusLine> required = required_lines(), optional = optional_lines();
    std::string out;
    if (!laid_out_) {
      int cols, rows;
      terminal_size(cols, rows);
      out = screen_.layout(cols, rows, required, optional);
      laid_out_ = true;
    }
    out += screen_.frame(board_.lcd_frame(), required, optional);
    return put(out);
  }
  // The terminal changed its size: the next frame lays the screen out afresh.
  void resize() { laid_out_ = false; }
  void finish() {
    draw(true);
    put(screen_.finish());
  }
  // LCD pixels a character of the picture stands for.
  int pixels_across() const { return screen_.pixels_across() == 0 ? 1 : screen_.pixels_across(); }
  int pixels_down() const { return screen_.pixels_down(); }

 private:
  bool put(const std::string& out) {
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

  std::vector<sim::StatusLine> required_lines() {
    std::string leds;
    for (const auto& w : sim::Board::led_wiring())
      leds += (leds.empty() ? "LED" : "  LED") + std::to_string(w.number) + (board_.led(w.number) ? " *" : " .");
    std::string ps2 = std::string("PS/2: ") + sim::ps2_device_name(board_.ps2_device());
    if (board_.ps2_device() == sim::Ps2Device::Mouse) {
      static const char* const kNames[] = {"L", "R", "M"};
      std::string held;
      for (int b = 0; b < 3; b++)
        if (board_.mouse().buttons() & (1u << b)) held += kNames[b];
      if (!held.empty()) ps2 += " (" + held + " held)";
    }
    const sim::StatusLine status = {{"[" + sim::format_time(board_.now()) + "]", 20},
                                    {leds, static_cast<int>(leds.size())},
                                    {board_.buzzer() ? "buzzer *" : "buzzer .", 8},
                                    {board_.sa2_encoder() ? "SA2: encoder" : "SA2: PS/2", 12},
                                    {ps2, 25},
                                    {board_.lcd_frame().backlight ? "backlight on" : "backlight off", 13}};
    std::string reset = "no reset yet";
    if (resets_ > 0)
      reset = "last reset: " + std::string(sim::reset_cause_name(last_reset_)) + " at " +
              sim::format_time(last_reset_at_) + " (" + std::to_string(resets_) +
              (resets_ == 1 ? " reset)" : " resets)");
    const sim::StatusLine resets = {{reset, 50}, {"Ctrl-D: quit", 12}};
    return {status, resets, analog_status()};
  }

  std::vector<sim::StatusLine> optional_lines() {
    sim::StatusLine keys;
    keys.push_back({"keys (also in vboard --help):", 29});
    for (const char* k : kKeyHelp) keys.push_back({k, static_cast<int>(std::strlen(k))});
    const bool mouse = board_.ps2_device() == sim::Ps2Device::Mouse;
    for (int i = 0; i < 2; i++) {
      const int width = static_cast<int>(std::max(std::strlen(kKeyboardHelp[i]), std::strlen(kMouseHelp[i])));
      keys.push_back({mouse ? kMouseHelp[i] : kKeyboardHelp[i], width});
    }
    return {keys};
  }

  // The analog input, the pulse output on PB13 and the line test's levels.
  sim::StatusLine analog_status() {
    char input[40], pulses[80] = "pulse output off", lines[80];
    std::snprintf(input, sizeof input, "analog input %d mV", board_.analog_input_mv());
    sim::PwmMeter& m = board_.pwm("PB13");
    sim::Time period = 0, high = 0;
    if (m.running() && m.last_period(period, high))
      std::snprintf(pulses, sizeof pulses, "pulse output %.1f%% of %.2f ms (%.2f V filtered)", 100.0 * m.duty(),
                    sim::to_seconds(period) * 1e3, m.filtered_volts());
    sim::LineTransceivers& l = board_.lines();
    std::snprintf(lines, sizeof lines, "lines %s: RS485 %d, CAN %d, received %d",
                  l.loopback() ? "looped back" : "open", l.rs485_bus() ? 1 : 0, l.can_bus() ? 1 : 0,
                  l.received() ? 1 : 0);
    return {{input, 20}, {pulses, 50}, {lines, 46}};
  }

  sim::Board& board_;
  sim::TerminalScreen screen_;
  bool laid_out_ = false;
  double last_frame_ = 0;
  int resets_ = 0;
  sim::ResetCause last_reset_ = sim::ResetCause::PowerOn;
  sim::Time last_reset_at_ = 0;
};

// The person's keyboard and mouse at the terminal. The plain arrows and Enter
// are the board's buttons; printable keys, Esc, Backspace, Tab, the arrows
// with Shift, Ctrl or Alt, and Alt+Enter go to the PS/2 keyboard; PgUp and
// PgDn turn the encoder; Ctrl-T flips the switch SA2; Ctrl-P plugs the next
// PS/2 device in (keyboard, mouse, none); F5 and F6 lower and raise the analog
// input by 100 mV; F7 loops the line test connector back or opens it; Ctrl-D
// or Ctrl-C quits, and so does the end of the input: a terminal that hangs up
// or goes away (a closed window, a dropped ssh session). With the
// mouse in the socket the terminal reports its pointer: moving it over the
// LCD picture moves the PS/2 mouse (a cell is as many counts across and up or
// down as the picture has pixels there), its buttons are the mouse's and the
// wheel turns the encoder; without a pointer, the modified arrows move the
// mouse a character cell and l, m, r press or release its buttons. The
// terminal is put in raw mode while the board runs.

// The terminal as it was before the live view took it, for a firmware stall,
// which ends the program from a signal handler: the modes back, no pointer
// reports, the whole screen scrolling, the cursor on a fresh bottom line.
termios g_terminal_before{};
volatile sig_atomic_t g_terminal_taken = 0;
void give_the_terminal_back() {
  static const char kReset[] = "\x1b[?1006l\x1b[?1003l\x1b[r\x1b[999;1H\n";
  ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
  if (g_terminal_taken) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_before);
}

class KeyInput {
 public:
  KeyInput(sim::Board& board, const LiveView& view, bool enabled)
      : board_(board), view_(view), enabled_(enabled && isatty(STDIN_FILENO)) {
    if (!enabled_) return;
    tcgetattr(STDIN_FILENO, &saved_);
    g_terminal_before = saved_;
    g_terminal_taken = 1;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~KeyInput() {
    if (!enabled_) return;
    report_pointer(false);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_terminal_taken = 0;
  }
  bool enabled() const { return enabled_; }
  // The terminal went away: its input ended or failed.
  bool gone() const { return gone_; }
  // Reads what was typed; false once the person asked to quit or the input
  // has ended (a read of nothing after poll said there was something is the
  // end; an error or a hang-up is a terminal that has gone).
  bool poll_keys() {
    if (!enabled_) return true;
    report_pointer(board_.ps2_device() == sim::Ps2Device::Mouse);
    while (true) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) return lost();
      if (ready == 0) break;
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return lost();
      pending_.append(buf, static_cast<size_t>(n));
    }
    while (!pending_.empty()) {
      const size_t used = take(pending_);
      if (used == kQuit) return false;
      if (used == 0) break;  // the rest of an escape sequence is on its way
      pending_.erase(0, used);
    }
    lone_esc_ = pending_ == "\x1b";
    return true;
  }

 private:
  static constexpr size_t kQuit = static_cast<size_t>(-1);

  bool lost() {
    gone_ = true;
    return false;
  }

  // Acts on the key at the start of `in`; the number of bytes it took.
  size_t take(const std::string& in) {
    const unsigned char c = static_cast<unsigned char>(in[0]);
    if (c == 0x1b) return take_escape(in);
    if (c == '\r' || c == '\n') press(sim::Button::Select);
    else if (c == 0x7F || c == 0x08) ps2("BACKSPACE");
    else if (c == 0x14) board_.set_sa2_encoder(!board_.sa2_encoder());
    else if (c == 0x10) next_ps2_device();
    else if (c == 0x04 || c == 0x03) return kQuit;
    else if (mouse() && (c == 'l' || c == 'm' || c == 'r')) toggle_button(c);
    else if (c == '\t' || (c >= 0x20 && c < 0x7F)) board_.keyboard().type(std::string(1, static_cast<char>(c)));
    return 1;
  }

  size_t take_escape(const std::string& in) {
    if (in.size() < 2) {
      // Esc alone, once a poll has passed without the rest of a sequence.
      if (!lone_esc_) return 0;
      ps2("ESC");
      return 1;
    }
    if (in[1] == '\r' || in[1] == '\n') {
      ps2("ENTER");
      return 2;
    }
    if (in[1] == 'O') {  // arrows in application mode, F1-F4
      if (in.size() < 3) return 0;
      if (!arrow(in[2], false)) {
        static const char* const kF[] = {"F1", "F2", "F3", "F4"};
        if (in[2] >= 'P' && in[2] <= 'S') ps2(kF[in[2] - 'P']);
      }
      return 3;
    }
    if (in[1] != '[') {
      ps2("ESC");  // Alt with a key: Esc, then the key
      return 1;
    }
    if (in.size() >= 3 && in[2] == '<') return take_pointer(in);
    size_t end = 2;
    while (end < in.size() && !(in[end] >= 0x40 && in[end] <= 0x7E)) end++;
    if (end == in.size()) return in.size() > 16 ? in.size() : 0;
    const std::string params = in.substr(2, end - 2);
    const char final = in[end];
    if (final == '~') {
      if (params == "15" || params == "17")
        board_.set_analog_input_mv(board_.analog_input_mv() + (params == "17" ? 100 : -100));
      else if (params == "18") board_.lines().set_loopback(!board_.lines().loopback());
      else if (params == "5") board_.encoder().turn(1);
      else if (params == "6") board_.encoder().turn(-1);
      else if (params == "3") ps2("DELETE");
      else if (params == "2") ps2("INSERT");
    } else {
      arrow(final, params.find(';') != std::string::npos);
    }
    return end + 1;
  }

  // An arrow: a board button when plain, the keyboard's arrow with a modifier.
  bool arrow(char final, bool modified) {
    static const struct {
      char final;
      sim::Button button;
      const char* key;
    } kArrows[] = {{'A', sim::Button::Up, "UP"},
                   {'B', sim::Button::Down, "DOWN"},
                   {'C', sim::Button::Right, "RIGHT"},
                   {'D', sim::Button::Left, "LEFT"}};
    for (const auto& a : kArrows)
      if (a.final == final) {
        if (modified && mouse()) nudge_mouse(a.final);
        else if (modified) ps2(a.key);
        else press(a.button);
        return true;
      }
    return false;
  }

  bool mouse() const { return board_.ps2_device() == sim::Ps2Device::Mouse; }

  void next_ps2_device() {
    switch (board_.ps2_device()) {
      case sim::Ps2Device::Keyboard: board_.set_ps2_device(sim::Ps2Device::Mouse); break;
      case sim::Ps2Device::Mouse: board_.set_ps2_device(sim::Ps2Device::None); break;
      case sim::Ps2Device::None: board_.set_ps2_device(sim::Ps2Device::Keyboard); break;
    }
  }

  // A character cell of the LCD: 6 counts across, 8 up or down.
  void nudge_mouse(char final) {
    const int dx = final == 'C' ? 6 : (final == 'D' ? -6 : 0);
    const int dy = final == 'A' ? 8 : (final == 'B' ? -8 : 0);
    board_.mouse().move(dx, dy);
  }

  void toggle_button(char c) {
    using sim::MouseButton;
    const MouseButton b = c == 'l' ? MouseButton::Left : (c == 'r' ? MouseButton::Right : MouseButton::Middle);
    const bool down = board_.mouse().buttons() & (1u << static_cast<int>(b));
    board_.mouse().set_button(b, !down);
  }

  // xterm's SGR pointer reports, any motion included, while the mouse is in
  // the socket (so that the terminal's own selection works otherwise).
  void report_pointer(bool on) {
    if (on == reporting_) return;
    reporting_ = on;
    std::fputs(on ? "\x1b[?1003h\x1b[?1006h" : "\x1b[?1006l\x1b[?1003l", stdout);
    std::fflush(stdout);
    have_pointer_ = false;
  }

  // ESC [ < button ; column ; row (M pressed or moved, m released).
  size_t take_pointer(const std::string& in) {
    size_t end = 3;
    while (end < in.size() && in[end] != 'M' && in[end] != 'm') end++;
    if (end == in.size()) return in.size() > 32 ? in.size() : 0;
    int code = 0, col = 0, row = 0;
    if (std::sscanf(in.c_str() + 3, "%d;%d;%d", &code, &col, &row) != 3 || !mouse()) return end + 1;
    const bool released = in[end] == 'm';
    if (code & 64) {
      board_.encoder().turn((code & 1) ? -1 : 1);  // the wheel
    } else if (code & 32) {
      if (have_pointer_)
        board_.mouse().move((col - pointer_col_) * view_.pixels_across(), (pointer_row_ - row) * view_.pixels_down());
    } else if ((code & 3) != 3) {
      static const sim::MouseButton kButtons[] = {sim::MouseButton::Left, sim::MouseButton::Middle,
                                                  sim::MouseButton::Right};
      board_.mouse().set_button(kButtons[code & 3], !released);
    }
    have_pointer_ = true;
    pointer_col_ = col;
    pointer_row_ = row;
    return end + 1;
  }

  void ps2(const char* name) {
    sim::Ps2Key key;
    if (sim::ps2_key_by_name(name, key)) board_.keyboard().tap(key);
  }
  // A press as a finger makes it: down for 100 ms of virtual time.
  void press(sim::Button b) { board_.buttons().press(b, sim::millis(100)); }
  sim::Board& board_;
  const LiveView& view_;
  bool enabled_;
  bool gone_ = false;
  termios saved_{};
  std::string pending_;
  bool lone_esc_ = false;
  bool reporting_ = false;
  bool have_pointer_ = false;
  int pointer_col_ = 0, pointer_row_ = 0;
};

// Everything the run needs from outside the board is checked before the board
// is built (it opens the VCD file), so that a refused run leaves nothing
// behind: the output paths, the backup file's contents, the line settings and
// the UART's other end.
bool check_before_the_board(const sim::RunArgs& args, std::unique_ptr<sim::UartHost>& host) {
  std::string error;
  bool ok = (args.vcd_path.empty() || sim::check_output_file(args.vcd_path, "--vcd", error)) &&
            (args.screenshot_path.empty() || sim::check_output_file(args.screenshot_path, "--screenshot", error));
  if (ok && !args.backup_path.empty()) {
    // Only a regular file or a new name in an existing folder, never opened
    // when it could block; its contents must read.
    std::string target;
    bool exists = false;
    ok = sim::find_backup_file(args.backup_path, target, exists, error);
    std::array<uint32_t, sim::Bkp::kGeneralRegs> regs;
    if (ok && exists) ok = sim::load_backup_file(args.backup_path, regs, exists, error);
  }
  uint32_t baud;
  sim::SerialFormat format;
  if (ok && !sim::parse_line_settings(args.uart_line, baud, format)) {
    error = "bad line settings '" + args.uart_line + "' (like 115200,8N1 or 9600,8E1)";
    ok = false;
  }
  if (ok && !args.uart.empty()) {
    host = sim::UartHost::open(args.uart, error);
    ok = host != nullptr;
  }
  if (!ok) std::fprintf(stderr, "vboard: %s\n", error.c_str());
  return ok;
}

// SIGHUP ends the run as Ctrl-D does, unless the program was started with it
// ignored (nohup); SIGWINCH lays the live view out afresh.
void install_signals(bool show) {
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  struct sigaction old {};
  if (sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(SIGHUP, on_signal);
  if (show) {
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
  }
}

// The image the thumb engine runs: the one asked for, or the cm0 build's.
std::string image_path(const sim::EngineChoice& e) { return e.image.empty() ? VBOARD_CM0_IMAGE : e.image; }

int run(const sim::RunArgs& args) {
  std::unique_ptr<sim::UartHost> host;
  if (!check_before_the_board(args, host)) return 2;
  sim::BoardOptions options;
  options.hse_fails = args.hse_fail;
  options.vcd_path = args.vcd_path;
  options.vcd_signals = args.vcd_signals;
  options.vcd_from = args.vcd_from;
  options.vcd_to = args.vcd_to;
  options.backup_path = args.backup_path;
  options.sa2_encoder = args.sa2_encoder;
  sim::parse_ps2_device(args.ps2, options.ps2);
  options.adc_mv = args.adc_mv;
  options.lines_loopback = args.lines_loopback;
  options.bit_level = args.bit_level;
  if (args.engine.thumb) options.thumb_image = image_path(args.engine);
  sim::Board board(options);
  if (!board.engine_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.engine_error().c_str());
    return 2;
  }
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write %s\n", args.vcd_path.c_str());
    return 2;
  }
  board.uart_line().set_settings(args.uart_line);
  if (host) {
    if (args.uart != "stdio") {
      std::fprintf(stderr, "vboard: the board's UART is on %s\n", host->where().c_str());
      std::fflush(stderr);
    }
    board.uart_line().on_byte([&host](uint8_t b) { host->write(std::string(1, static_cast<char>(b))); });
  }
  // The events go to standard output unless the live view or the UART has it.
  const bool print_events = !args.show && args.uart != "stdio";
  sim::EventLog log(args.events, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (print_events) board.on_event([&log](const sim::BoardEvent& e) { log.add(e); });
  install_signals(args.show);
  if (args.show) sim::StallGuard::on_stall(give_the_terminal_back);

  const sim::Time slice = sim::millis(10);
  const sim::Time end = args.has_duration ? args.duration : sim::kNever;
  const double wall_start = wall_seconds();
  LiveView live(board);
  KeyInput keys(board, live, args.show);
  board.power_on();
  if (!board.backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.backup_error().c_str());
    return 2;
  }
  bool terminal_gone = false;
  while (!g_stop && board.now() < end) {
    if (!keys.poll_keys()) break;
    if (host) {
      // Only what the line carries in the next slice: the sender waits for the rest.
      const std::string in = host->read_available(board.uart_line().room(slice));
      if (host->client_left()) board.uart_line().drop_waiting();
      if (!in.empty()) board.uart_line().send(in);
    }
    const sim::Time next = end - board.now() < slice ? end : board.now() + slice;
    board.run_until(next);
    if (print_events) log.advance(board.now());
    if (args.show) {
      if (g_resized) {
        g_resized = 0;
        live.resize();
      }
      // Nobody sees a terminal that cannot be written to any more.
      if (!live.draw()) {
        terminal_gone = true;
        break;
      }
    }
    if (args.realtime) pace(wall_start, board.now());
  }
  terminal_gone = terminal_gone || keys.gone() || g_hangup;
  if (args.show) live.finish();
  if (print_events) log.finish();
  if (args.uart != "stdio") std::printf("[%s] stopped\n", sim::format_time(board.now()).c_str());
  if (args.text) {
    const sim::Font font = sim::Font::of_firmware();
    std::fputs(sim::LcdText(board.lcd_frame(), font).text(args.mark_inverted).c_str(), stdout);
  }
  int status = 0;
  if (!args.screenshot_path.empty()) {
    std::string error;
    if (!sim::write_png(board.lcd_frame(), args.screenshot_path, args.scale, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      status = 1;
    }
  }
  // What the run wrote must be whole: the VCD file, the backup file and the
  // output (which has nowhere to go once the terminal is gone).
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: writing %s failed; the VCD file is incomplete\n", args.vcd_path.c_str());
    status = 1;
  }
  // A failed save was reported when it happened.
  if (!board.backup_error().empty()) status = 1;
  if (!terminal_gone && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    std::fprintf(stderr, "vboard: cannot write the output: %s\n", std::strerror(errno));
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Command cmd;
  std::string error;
  if (!sim::parse_command_line(argc, argv, cmd, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  switch (cmd.kind) {
    case sim::Command::Kind::Help:
      std::fputs(sim::usage_text(), stdout);
      return 0;
    case sim::Command::Kind::Version:
      std::printf("vboard %s\n", VBOARD_VERSION);
      return 0;
    case sim::Command::Kind::Run:
      return run(cmd.run);
    case sim::Command::Kind::Scenario:
      if ((!cmd.scenario.vcd_path.empty() && !sim::check_output_file(cmd.scenario.vcd_path, "--vcd", error)) ||
          (!cmd.scenario.trace_path.empty() && !sim::check_output_file(cmd.scenario.trace_path, "--trace", error))) {
        std::fprintf(stderr, "vboard: %s\n", error.c_str());
        return 2;
      }
      return sim::run_scenario({cmd.scenario.path, cmd.scenario.out_dir, cmd.scenario.vcd_path,
                                cmd.scenario.vcd_signals, cmd.scenario.vcd_from, cmd.scenario.vcd_to,
                                cmd.scenario.bit_level, cmd.scenario.trace_path,
                                cmd.scenario.engine.thumb ? image_path(cmd.scenario.engine) : std::string()});
  }
  return 2;
}
