// vboard: the virtual demo board. For now it runs headless and prints what the
// board shows: LED and buzzer changes and resets, with their virtual times.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "board.h"
#include "cli.h"
#include "lcd_view.h"
#include "scenario.h"
#include "uart_host.h"

#ifndef VBOARD_VERSION
#define VBOARD_VERSION "0.0.0"
#endif

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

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

// The keys of the interactive mode (see KeyInput), shown under the LCD: the
// second line depends on what is in the PS/2 socket.
const char* const kKeyHelp = "arrows, Enter: the buttons   PgUp/PgDn: turn the encoder   Ctrl-T: switch SA2   "
                             "Ctrl-P: PS/2 keyboard/mouse/none   Ctrl-D: quit\x1b[K\n"
                             "F5/F6: analog input -/+ 100 mV   F7: line test connector looped back/open\x1b[K\n";
const char* const kKeyboardHelp = "keys, Esc, Backspace, Shift/Ctrl+arrows, Alt+Enter: PS/2 keyboard\x1b[K";
const char* const kMouseHelp =
    "PS/2 mouse: the pointer over the LCD (buttons, wheel: encoder), or Shift/Ctrl+arrows and l, m, r\x1b[K";

// The LCD drawn in the terminal, redrawn only when it changes, with the LEDs,
// the buzzer and the virtual time below it.
class LiveView {
 public:
  explicit LiveView(sim::Board& board) : board_(board) {}
  void draw() {
    const uint64_t v = board_.lcd().version();
    std::string status = "[" + sim::format_time(board_.now()) + "]";
    for (const auto& w : sim::Board::led_wiring())
      status += "  LED" + std::to_string(w.number) + (board_.led(w.number) ? " *" : " .");
    status += board_.buzzer() ? "  buzzer *" : "  buzzer .";
    if (!started_) {
      std::fputs("\x1b[2J", stdout);
      started_ = true;
    }
    if (v != version_) {
      version_ = v;
      const sim::LcdFrame f = board_.lcd_frame();
      std::printf("\x1b[H%s%s\n", sim::terminal_picture(f).c_str(), f.backlight ? "backlight on " : "backlight off");
    }
    status += board_.sa2_encoder() ? "  SA2: encoder" : "  SA2: PS/2";
    status += std::string("  PS/2: ") + sim::ps2_device_name(board_.ps2_device());
    if (board_.ps2_device() == sim::Ps2Device::Mouse) {
      static const char* const kNames[] = {"L", "R", "M"};
      std::string held;
      for (int b = 0; b < 3; b++)
        if (board_.mouse().buttons() & (1u << b)) held += kNames[b];
      if (!held.empty()) status += " (" + held + " held)";
    }
    const bool mouse = board_.ps2_device() == sim::Ps2Device::Mouse;
    std::printf("\x1b[34;1H%s\x1b[K\n%s\x1b[K\n%s%s", status.c_str(), analog_status().c_str(), kKeyHelp,
                mouse ? kMouseHelp : kKeyboardHelp);
    std::fflush(stdout);
  }
  void finish() { std::fputs("\n", stdout); }

 private:
  // The analog input, the pulse output on PB13 and the line test's levels.
  std::string analog_status() {
    char buf[200];
    sim::PwmMeter& m = board_.pwm("PB13");
    sim::Time period = 0, high = 0;
    char pulses[80] = "pulse output off";
    if (m.running() && m.last_period(period, high))
      std::snprintf(pulses, sizeof pulses, "pulse output %.1f%% of %.2f ms (%.2f V filtered)", 100.0 * m.duty(),
                    sim::to_seconds(period) * 1e3, m.filtered_volts());
    sim::LineTransceivers& l = board_.lines();
    std::snprintf(buf, sizeof buf, "analog input %d mV   %s   lines %s: RS485 %d, CAN %d, received %d",
                  board_.analog_input_mv(), pulses, l.loopback() ? "looped back" : "open", l.rs485_bus() ? 1 : 0,
                  l.can_bus() ? 1 : 0, l.received() ? 1 : 0);
    return buf;
  }

  sim::Board& board_;
  uint64_t version_ = ~0ull;
  bool started_ = false;
};

// The person's keyboard and mouse at the terminal. The plain arrows and Enter
// are the board's buttons; printable keys, Esc, Backspace, Tab, the arrows
// with Shift, Ctrl or Alt, and Alt+Enter go to the PS/2 keyboard; PgUp and
// PgDn turn the encoder; Ctrl-T flips the switch SA2; Ctrl-P plugs the next
// PS/2 device in (keyboard, mouse, none); F5 and F6 lower and raise the analog
// input by 100 mV; F7 loops the line test connector back or opens it; Ctrl-D
// or Ctrl-C quits. With the
// mouse in the socket the terminal reports its pointer: moving it over the
// LCD picture moves the PS/2 mouse (a cell is one count across, two up or
// down, as the picture's pixels are), its buttons are the mouse's and the
// wheel turns the encoder; without a pointer, the modified arrows move the
// mouse a character cell and l, m, r press or release its buttons. The
// terminal is put in raw mode while the board runs.

class KeyInput {
 public:
  KeyInput(sim::Board& board, bool enabled) : board_(board), enabled_(enabled && isatty(STDIN_FILENO)) {
    if (!enabled_) return;
    tcgetattr(STDIN_FILENO, &saved_);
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
  }
  bool enabled() const { return enabled_; }
  // Reads what was typed; false once the person asked to quit.
  bool poll_keys() {
    if (!enabled_) return true;
    report_pointer(board_.ps2_device() == sim::Ps2Device::Mouse);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) != 1) break;
      pending_ += c;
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
      if (have_pointer_) board_.mouse().move(col - pointer_col_, 2 * (pointer_row_ - row));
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
  bool enabled_;
  termios saved_{};
  std::string pending_;
  bool lone_esc_ = false;
  bool reporting_ = false;
  bool have_pointer_ = false;
  int pointer_col_ = 0, pointer_row_ = 0;
};

int run(const sim::RunArgs& args) {
  sim::BoardOptions options;
  options.hse_fails = args.hse_fail;
  options.vcd_path = args.vcd_path;
  options.backup_path = args.backup_path;
  options.sa2_encoder = args.sa2_encoder;
  sim::parse_ps2_device(args.ps2, options.ps2);
  options.adc_mv = args.adc_mv;
  options.lines_loopback = args.lines_loopback;
  sim::Board board(options);
  if (!board.vcd_ok()) {
    std::fprintf(stderr, "vboard: cannot write %s\n", args.vcd_path.c_str());
    return 2;
  }
  if (!board.uart_line().set_settings(args.uart_line)) {
    std::fprintf(stderr, "vboard: bad line settings '%s' (like 115200,8N1 or 9600,8E1)\n", args.uart_line.c_str());
    return 2;
  }
  std::unique_ptr<sim::UartHost> host;
  if (!args.uart.empty()) {
    std::string error;
    host = sim::UartHost::open(args.uart, error);
    if (!host) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      return 2;
    }
    if (args.uart != "stdio") {
      std::fprintf(stderr, "vboard: the board's UART is on %s\n", host->where().c_str());
      std::fflush(stderr);
    }
    board.uart_line().on_byte([&host](uint8_t b) { host->write(std::string(1, static_cast<char>(b))); });
  }
  if (!args.show && args.uart != "stdio") {
    board.on_event([](const sim::BoardEvent& e) {
      std::printf("%s\n", sim::describe(e).c_str());
      std::fflush(stdout);
    });
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  const sim::Time slice = sim::millis(10);
  const sim::Time end = args.has_duration ? args.duration : sim::kNever;
  const double wall_start = wall_seconds();
  LiveView live(board);
  KeyInput keys(board, args.show);
  board.power_on();
  if (!board.backup_error().empty()) {
    std::fprintf(stderr, "vboard: %s\n", board.backup_error().c_str());
    return 2;
  }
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
    if (args.show) live.draw();
    if (args.realtime) pace(wall_start, board.now());
  }
  if (args.show) live.finish();
  if (args.uart != "stdio") std::printf("[%s] stopped\n", sim::format_time(board.now()).c_str());
  if (args.text) {
    const sim::Font font = sim::Font::of_firmware();
    std::fputs(sim::LcdText(board.lcd_frame(), font).text(args.mark_inverted).c_str(), stdout);
  }
  if (!args.screenshot_path.empty()) {
    std::string error;
    if (!sim::write_png(board.lcd_frame(), args.screenshot_path, args.scale, error)) {
      std::fprintf(stderr, "vboard: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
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
      return sim::run_scenario({cmd.scenario.path, cmd.scenario.out_dir, cmd.scenario.vcd_path});
  }
  return 2;
}
