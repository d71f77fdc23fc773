// The terminal view of the board (vboard run --show, vboard serve --show): the
// LCD picture fitted to the terminal with the board's state under it, and the
// person's keys and pointer at that terminal acting on the board. Also the
// wall clock's part in a run: the signals that end it and real-time pacing.
// Leaves out the drawing itself (terminal_screen.h).
#pragma once
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "lcd_view.h"
#include "app/terminal/screen.h"

namespace sim {

double wall_seconds();
// Real-time pacing only sleeps between slices; the simulation itself never
// looks at the wall clock. Sleeps until virtual_now, counted from wall_start,
// is no longer ahead of the wall clock.
void pace(double wall_start, Time virtual_now);

// SIGINT and SIGTERM end the run, and so does SIGHUP unless the program was
// started with it ignored (nohup); with the live view SIGWINCH lays it out afresh.
void install_signals(bool show);
bool stop_requested();
bool hung_up();
// True once after each change of the terminal's size.
bool take_resize();

// The terminal's size in characters; without a terminal on standard output,
// $COLUMNS and $LINES, or room for the full-size picture.
void terminal_size(int& cols, int& rows);

// Gives the terminal back as it was before the live view took it (for a
// firmware stall, which ends the program from a signal handler).
void give_the_terminal_back();
// The terminal's modes as they were, for give_the_terminal_back.
void remember_terminal(const termios& before);
void forget_terminal();

// The keys of the interactive mode (see KeyInput), shown under the LCD where
// the terminal has room; Ctrl-D always is.
const char* const kKeyHelp[] = {"arrows, Enter: the buttons", "PgUp/PgDn: turn the encoder", "Ctrl-T: switch SA2",
                                "Ctrl-P: PS/2 keyboard/mouse/none", "F5/F6: analog input -/+ 100 mV",
                                "F7: line test connector looped back/open"};
const char* const kKeyboardHelp[] = {"keys, Esc, Backspace, Shift/Ctrl+arrows, Alt+Enter: PS/2 keyboard", ""};
const char* const kMouseHelp[] = {"PS/2 mouse: the pointer over the LCD (buttons, wheel: encoder),",
                                  "or Shift/Ctrl+arrows and l, m, r"};

// The LCD drawn in the terminal at the size that fits it, with the LEDs, the
// buzzer, the virtual time, the last reset and the analog and line levels
// below it, the keys where there is room, and the board's warnings scrolling
// at the bottom. At most kFramesPerSecond frames a wall-clock second, each
// rewriting only what changed; the simulation never waits for it.
class LiveView {
 public:
  static constexpr double kFramesPerSecond = 20;

  explicit LiveView(Board& board) : board_(board) {
    board_.on_event([this](const BoardEvent& e) {
      if (e.kind != BoardEvent::Kind::Reset) return;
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
    std::vector<StatusLine> required = required_lines(), optional = optional_lines();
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
  // A line naming where else the board can be seen (vboard serve's page).
  void set_address(const std::string& url) { address_ = url; }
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

  std::vector<StatusLine> required_lines() {
    std::string leds;
    for (const auto& w : Board::led_wiring())
      leds += (leds.empty() ? "LED" : "  LED") + std::to_string(w.number) + (board_.led(w.number) ? " *" : " .");
    std::string ps2 = std::string("PS/2: ") + ps2_device_name(board_.ps2_device());
    if (board_.ps2_device() == Ps2Device::Mouse) {
      static const char* const kNames[] = {"L", "R", "M"};
      std::string held;
      for (int b = 0; b < 3; b++)
        if (board_.mouse().buttons() & (1u << b)) held += kNames[b];
      if (!held.empty()) ps2 += " (" + held + " held)";
    }
    const StatusLine status = {{"[" + format_time(board_.now()) + "]", 20},
                                    {leds, static_cast<int>(leds.size())},
                                    {board_.buzzer() ? "buzzer *" : "buzzer .", 8},
                                    {board_.sa2_encoder() ? "SA2: encoder" : "SA2: PS/2", 12},
                                    {ps2, 25},
                                    {board_.lcd_frame().backlight ? "backlight on" : "backlight off", 13}};
    std::string reset = "no reset yet";
    if (resets_ > 0)
      reset = "last reset: " + std::string(reset_cause_name(last_reset_)) + " at " +
              format_time(last_reset_at_) + " (" + std::to_string(resets_) +
              (resets_ == 1 ? " reset)" : " resets)");
    const StatusLine resets = {{reset, 50}, {"Ctrl-D: quit", 12}};
    if (!address_.empty()) return {status, resets, analog_status(), {{"the page: " + address_, 40}}};
    return {status, resets, analog_status()};
  }

  std::vector<StatusLine> optional_lines() {
    StatusLine keys;
    keys.push_back({"keys (also in vboard --help):", 29});
    for (const char* k : kKeyHelp) keys.push_back({k, static_cast<int>(std::strlen(k))});
    const bool mouse = board_.ps2_device() == Ps2Device::Mouse;
    for (int i = 0; i < 2; i++) {
      const int width = static_cast<int>(std::max(std::strlen(kKeyboardHelp[i]), std::strlen(kMouseHelp[i])));
      keys.push_back({mouse ? kMouseHelp[i] : kKeyboardHelp[i], width});
    }
    return {keys};
  }

  // The analog input, the pulse output on PB13 and the line test's levels.
  StatusLine analog_status() {
    char input[40], pulses[80] = "pulse output off", lines[80];
    std::snprintf(input, sizeof input, "analog input %d mV", board_.analog_input_mv());
    PwmMeter& m = board_.pwm("PB13");
    Time period = 0, high = 0;
    if (m.running() && m.last_period(period, high))
      std::snprintf(pulses, sizeof pulses, "pulse output %.1f%% of %.2f ms (%.2f V filtered)", 100.0 * m.duty(),
                    to_seconds(period) * 1e3, m.filtered_volts());
    LineTransceivers& l = board_.lines();
    std::snprintf(lines, sizeof lines, "lines %s: RS485 %d, CAN %d, received %d",
                  l.loopback() ? "looped back" : "open", l.rs485_bus() ? 1 : 0, l.can_bus() ? 1 : 0,
                  l.received() ? 1 : 0);
    return {{input, 20}, {pulses, 50}, {lines, 46}};
  }

  Board& board_;
  TerminalScreen screen_;
  bool laid_out_ = false;
  double last_frame_ = 0;
  std::string address_;
  int resets_ = 0;
  ResetCause last_reset_ = ResetCause::PowerOn;
  Time last_reset_at_ = 0;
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

class KeyInput {
 public:
  KeyInput(Board& board, const LiveView& view, bool enabled)
      : board_(board), view_(view), enabled_(enabled && isatty(STDIN_FILENO)) {
    if (!enabled_) return;
    tcgetattr(STDIN_FILENO, &saved_);
    remember_terminal(saved_);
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
    forget_terminal();
  }
  bool enabled() const { return enabled_; }
  // How many keys (and pointer reports) have been taken so far.
  uint64_t keys_taken() const { return taken_; }
  // The terminal went away: its input ended or failed.
  bool gone() const { return gone_; }
  // Reads what was typed; false once the person asked to quit or the input
  // has ended (a read of nothing after poll said there was something is the
  // end; an error or a hang-up is a terminal that has gone).
  bool poll_keys() {
    if (!enabled_) return true;
    report_pointer(board_.ps2_device() == Ps2Device::Mouse);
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
      taken_++;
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
    if (c == '\r' || c == '\n') press(Button::Select);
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
      Button button;
      const char* key;
    } kArrows[] = {{'A', Button::Up, "UP"},
                   {'B', Button::Down, "DOWN"},
                   {'C', Button::Right, "RIGHT"},
                   {'D', Button::Left, "LEFT"}};
    for (const auto& a : kArrows)
      if (a.final == final) {
        if (modified && mouse()) nudge_mouse(a.final);
        else if (modified) ps2(a.key);
        else press(a.button);
        return true;
      }
    return false;
  }

  bool mouse() const { return board_.ps2_device() == Ps2Device::Mouse; }

  void next_ps2_device() {
    switch (board_.ps2_device()) {
      case Ps2Device::Keyboard: board_.set_ps2_device(Ps2Device::Mouse); break;
      case Ps2Device::Mouse: board_.set_ps2_device(Ps2Device::None); break;
      case Ps2Device::None: board_.set_ps2_device(Ps2Device::Keyboard); break;
    }
  }

  // A character cell of the LCD: 6 counts across, 8 up or down.
  void nudge_mouse(char final) {
    const int dx = final == 'C' ? 6 : (final == 'D' ? -6 : 0);
    const int dy = final == 'A' ? 8 : (final == 'B' ? -8 : 0);
    board_.mouse().move(dx, dy);
  }

  void toggle_button(char c) {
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
      static const MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle,
                                                  MouseButton::Right};
      board_.mouse().set_button(kButtons[code & 3], !released);
    }
    have_pointer_ = true;
    pointer_col_ = col;
    pointer_row_ = row;
    return end + 1;
  }

  void ps2(const char* name) {
    Ps2Key key;
    if (ps2_key_by_name(name, key)) board_.keyboard().tap(key);
  }
  // A press as a finger makes it: down for 100 ms of virtual time.
  void press(Button b) { board_.buttons().press(b, millis(100)); }
  Board& board_;
  const LiveView& view_;
  bool enabled_;
  bool gone_ = false;
  termios saved_{};
  std::string pending_;
  bool lone_esc_ = false;
  bool reporting_ = false;
  bool have_pointer_ = false;
  int pointer_col_ = 0, pointer_row_ = 0;
  uint64_t taken_ = 0;
};


}  // namespace sim
