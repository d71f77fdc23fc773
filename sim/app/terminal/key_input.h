// The person's keyboard and mouse at the terminal, as inputs of the board. The
// plain arrows and Enter are the board's buttons; printable keys, Esc,
// Backspace, Tab, the arrows with Shift, Ctrl or Alt, and Alt+Enter go to the
// PS/2 keyboard; PgUp and PgDn turn the encoder; Ctrl-T flips the switch SA2;
// Ctrl-P plugs the next PS/2 device in (keyboard, mouse, none); F5 and F6
// lower and raise the analog input by 100 mV; F7 loops the line test
// connector back or opens it; Ctrl-D or Ctrl-C quits, and so does the end of
// the input: a terminal that hangs up or goes away (a closed window, a
// dropped ssh session). With the mouse in the socket the terminal reports its
// pointer: moving it over the LCD picture moves the PS/2 mouse (a cell is as
// many counts across and up or down as the picture has pixels there), its
// buttons are the mouse's and the wheel turns the encoder; without a pointer,
// the modified arrows move the mouse a character cell and l, m, r press or
// release its buttons. The terminal is put in raw mode while the board runs.
// While the view is too small to show the board, the keys (but those that
// quit) are read and dropped: they would act on a board nobody sees.
#pragma once
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/terminal/live_view.h"
#include "board/board.h"
#include "board/board_input.h"

namespace sim {

class KeyInput {
 public:
  // Where the inputs go: by default straight to the board; vboard serve
  // takes them between slices, as it takes the pages', and records them.
  using Give = std::function<void(const BoardInput&)>;

  KeyInput(Board& board, const LiveView& view, bool enabled, Give give = {});
  ~KeyInput();
  bool enabled() const { return enabled_; }
  // The terminal went away: its input ended or failed.
  bool gone() const { return gone_; }
  // Reads what was typed; false once the person asked to quit or the input
  // has ended (a read of nothing after poll said there was something is the
  // end; an error or a hang-up is a terminal that has gone).
  bool poll_keys();

 private:
  static constexpr size_t kQuit = static_cast<size_t>(-1);

  bool lost();
  // Acts on the key at the start of `in`; the number of bytes it took.
  size_t take(const std::string& in);
  size_t take_escape(const std::string& in);
  // An arrow: a board button when plain, the keyboard's arrow with a modifier.
  bool arrow(char final, bool modified);
  bool mouse() const { return board_.ps2_device() == Ps2Device::Mouse; }
  void next_ps2_device();
  // A character cell of the LCD: 6 counts across, 8 up or down.
  void nudge_mouse(char final);
  void toggle_button(char c);
  // xterm's SGR pointer reports, any motion included, while the mouse is in
  // the socket (so that the terminal's own selection works otherwise).
  void report_pointer(bool on);
  // ESC [ < button ; column ; row (M pressed or moved, m released).
  size_t take_pointer(const std::string& in);
  // A key of the PS/2 keyboard tapped, by its name.
  void ps2(const char* name);
  // A press as a person makes it: down for a person's press of virtual time,
  // long enough to be seen across an LCD refresh of the firmware's main loop.
  void press(Button b) { give({.kind = BoardInput::Kind::Press, .button = b, .down = BoardInput::kPersonsPress}); }
  void give(const BoardInput& in);

  Board& board_;
  const LiveView& view_;
  bool enabled_;
  Give give_;
  bool gone_ = false;
  termios saved_{};
  std::string pending_;
  bool lone_esc_ = false;
  bool reporting_ = false;
  bool have_pointer_ = false;
  int pointer_col_ = 0, pointer_row_ = 0;
};

}  // namespace sim
