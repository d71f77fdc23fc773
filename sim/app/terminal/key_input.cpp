// The person's keys and pointer at the terminal; see key_input.h.
#include "app/terminal/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "app/terminal/terminal_modes.h"

namespace sim {

using K = BoardInput::Kind;

// Input that is not a terminal leaves enabled_ false, and then neither poll_keys nor the
// destructor touches the terminal. Otherwise the settings are saved before any is changed, as the
// destructor puts them back.
KeyInput::KeyInput(Board& board, const LiveView& view, bool enabled, Give give)
    : board_(board), view_(view), enabled_(enabled && isatty(STDIN_FILENO)), give_(std::move(give)) {
  if (!enabled_) return;
  tcgetattr(STDIN_FILENO, &saved_);
  remember_terminal(saved_);
  termios raw = saved_;
  // ISIG stays as it was: where it is set, Ctrl-C raises SIGINT and does not arrive as the byte
  // that take looks for.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  // With both at 0 a read returns at once, whatever is there, so polling for keys does not hold up
  // the caller.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

KeyInput::~KeyInput() {
  if (!enabled_) return;
  // Comes before the terminal is given back, or pointer movements would go on arriving as typed
  // text in whatever reads it next.
  report_pointer(false);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  forget_terminal();
}

// Gathers all waiting bytes in pending_, then has take consume them key by key. What take cannot
// finish stays there, so a sequence split between two reads is completed by a later call. Pointer
// reports are first switched to match the device in the socket and the view.
bool KeyInput::poll_keys() {
  if (!enabled_) return true;
  report_pointer(mouse() && view_.takes_keys());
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
  // Esc may be a key or the start of a sequence. If it is still alone at the next call,
  // take_escape sends it as the key; if more bytes have come, they are read as a sequence.
  lone_esc_ = pending_ == "\x1b";
  return true;
}

// Returns false as a quit does; gone_ is what tells the two apart.
bool KeyInput::lost() {
  gone_ = true;
  return false;
}

// Returns 0 when more bytes are needed and kQuit to stop. The test for l, m and r has to come
// before the one for printable characters, or they would be typed even with the mouse plugged in.
// Bytes that match nothing are consumed without effect.
size_t KeyInput::take(const std::string& in) {
  const unsigned char c = static_cast<unsigned char>(in[0]);
  if (c == 0x1b) return take_escape(in);
  if (c == '\r' || c == '\n') press(Button::Select);
  else if (c == 0x7F || c == 0x08) ps2("BACKSPACE");
  else if (c == 0x14) give({.kind = K::Sa2, .on = !board_.sa2_encoder()});
  else if (c == 0x10) next_ps2_device();
  else if (c == 0x04 || c == 0x03) return kQuit;
  else if (mouse() && (c == 'l' || c == 'm' || c == 'r')) toggle_button(c);
  else if (c == '\t' || (c >= 0x20 && c < 0x7F)) give({.kind = K::Type, .text = std::string(1, static_cast<char>(c))});
  return 1;
}

size_t KeyInput::take_escape(const std::string& in) {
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
  // An unfinished sequence waits for its final byte, but past 16 bytes it is discarded, so that it
  // cannot block the keys behind it.
  if (end == in.size()) return in.size() > 16 ? in.size() : 0;
  const std::string params = in.substr(2, end - 2);
  const char final = in[end];
  if (final == '~') {
    if (params == "15" || params == "17")
      give({.kind = K::Adc, .mv = board_.analog_input_mv() + (params == "17" ? 100 : -100)});
    else if (params == "18") give({.kind = K::Lines, .on = !board_.lines().loopback()});
    else if (params == "5") give({.kind = K::Turn, .steps = 1});
    else if (params == "6") give({.kind = K::Turn, .steps = -1});
    else if (params == "3") ps2("DELETE");
    else if (params == "2") ps2("INSERT");
  } else {
    // Ctrl+Right arrives as ESC [ 1 ; 5 C: the parameters are "1;5", the semicolon marks a
    // modifier, and 6 bytes are consumed.
    arrow(final, params.find(';') != std::string::npos);
  }
  return end + 1;
}

// Returns false for a final byte that is no arrow, which lets take_escape go on to try F1 to F4.
bool KeyInput::arrow(char final, bool modified) {
  static const struct {
    char final;
    Button button;
    const char* key;
  } kArrows[] = {
      {'A', Button::Up, "UP"}, {'B', Button::Down, "DOWN"}, {'C', Button::Right, "RIGHT"}, {'D', Button::Left, "LEFT"}};
  for (const auto& a : kArrows)
    if (a.final == final) {
      if (modified && mouse()) nudge_mouse(a.final);
      else if (modified) ps2(a.key);
      else press(a.button);
      return true;
    }
  return false;
}

void KeyInput::next_ps2_device() {
  switch (board_.ps2_device()) {
    case Ps2Device::Keyboard: give({.kind = K::Ps2, .device = Ps2Device::Mouse}); break;
    case Ps2Device::Mouse: give({.kind = K::Ps2, .device = Ps2Device::None}); break;
    case Ps2Device::None: give({.kind = K::Ps2, .device = Ps2Device::Keyboard}); break;
  }
}

void KeyInput::nudge_mouse(char final) {
  const int dx = final == 'C' ? 6 : (final == 'D' ? -6 : 0);
  const int dy = final == 'A' ? 8 : (final == 'B' ? -8 : 0);
  give({.kind = K::MouseMove, .dx = dx, .dy = dy});
}

void KeyInput::toggle_button(char c) {
  const MouseButton b = c == 'l' ? MouseButton::Left : (c == 'r' ? MouseButton::Right : MouseButton::Middle);
  // The state comes from the mouse itself, so a button pressed with the pointer can be released
  // with its letter.
  const bool down = board_.mouse().buttons() & (1u << static_cast<int>(b));
  give({.kind = K::MouseButton, .mouse = b, .on = !down});
}

void KeyInput::report_pointer(bool on) {
  if (on == reporting_) return;
  reporting_ = on;
  std::fputs(on ? "\x1b[?1003h\x1b[?1006h" : "\x1b[?1006l\x1b[?1003l", stdout);
  std::fflush(stdout);
  // Forgets the last cell, so that the first report after a switch only sets the position and does
  // not make the mouse jump.
  have_pointer_ = false;
}

size_t KeyInput::take_pointer(const std::string& in) {
  size_t end = 3;
  while (end < in.size() && in[end] != 'M' && in[end] != 'm') end++;
  if (end == in.size()) return in.size() > 32 ? in.size() : 0;
  int code = 0, col = 0, row = 0;
  if (std::sscanf(in.c_str() + 3, "%d;%d;%d", &code, &col, &row) != 3 || !mouse()) return end + 1;
  const bool released = in[end] == 'm';
  // Tested before motion and buttons, because the low bits mean something else here: 64 turns the
  // encoder by 1 and 65 by -1.
  if (code & 64) {
    give({.kind = K::Turn, .steps = (code & 1) ? -1 : 1});  // the wheel
  } else if (code & 32) {
    // Moves are differences between cells. At 2 x 4 pixels a cell, going from column 10, row 5 to
    // column 12, row 4 gives dx 4 and dy 4; rows count downwards, so the subtraction is reversed
    // to make up positive.
    if (have_pointer_)
      give({.kind = K::MouseMove,
            .dx = (col - pointer_col_) * view_.pixels_across(),
            .dy = (pointer_row_ - row) * view_.pixels_down()});
  } else if ((code & 3) != 3) {
    // The low two bits number the buttons left, middle, right. The value 3 is kept out by the test
    // above, as it would index past the table.
    static const MouseButton kButtons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
    give({.kind = K::MouseButton, .mouse = kButtons[code & 3], .on = !released});
  }
  have_pointer_ = true;
  pointer_col_ = col;
  pointer_row_ = row;
  return end + 1;
}

void KeyInput::ps2(const char* name) { give({.kind = K::Key, .text = name}); }

// Every input passes through here, presses included. Quitting does not, so it works even when the
// view takes no keys.
void KeyInput::give(const BoardInput& in) {
  if (!view_.takes_keys()) return;
  if (give_) give_(in);
  else apply(board_, in);
}

}  // namespace sim
