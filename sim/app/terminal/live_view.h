// The live view of vboard run --show and vboard serve --show: the LCD drawn in
// the terminal at the size that fits it, with the LEDs, the buzzer, the
// virtual time, the last reset and the analog and line levels below it (in a
// small terminal a compact status of two lines), the page's address and how
// to quit, the keys where there is room, and the board's warnings scrolling
// at the bottom.
// At most kFramesPerSecond frames a wall-clock second, each rewriting only
// what changed; the simulation never waits for it. Leaves out the drawing
// itself (screen.h) and the keys (key_input.h).
#pragma once
#include <string>
#include <vector>

#include "app/terminal/screen.h"
#include "board/board.h"

namespace sim {

// The keys of the interactive mode (see KeyInput), shown under the LCD where
// the terminal has room; how to quit always is.
const char* const kKeyHelp[] = {
    "arrows, Enter: the buttons",       "PgUp/PgDn: turn the encoder",    "Ctrl-T: switch SA2",
    "Ctrl-P: PS/2 keyboard/mouse/none", "F5/F6: analog input -/+ 100 mV", "F7: line test connector looped back/open"};
const char* const kKeyboardHelp[] = {"keys, Esc, Backspace, Shift/Ctrl+arrows, Alt+Enter: PS/2 keyboard", ""};
const char* const kMouseHelp[] = {"PS/2 mouse: the pointer over the LCD (buttons, wheel: encoder),",
                                  "or Shift/Ctrl+arrows and l, m, r"};

class LiveView {
 public:
  static constexpr double kFramesPerSecond = 20;

  explicit LiveView(Board& board);

  // Draws a frame if one is due (always when forced); false once the
  // terminal cannot be written to.
  bool draw(bool force = false);
  // The terminal changed its size: the next frame lays the screen out afresh.
  void resize() { laid_out_ = false; }
  // A line naming where else the board can be seen (vboard serve's page).
  void set_address(const std::string& url) { address_ = url; }
  void finish();
  // LCD pixels a character of the picture stands for.
  int pixels_across() const { return screen_.pixels_across() == 0 ? 1 : screen_.pixels_across(); }
  int pixels_down() const { return screen_.pixels_down(); }
  // Whether the person's keys go to the board: not while the terminal is too
  // small to show it (nor before the first frame), as they would act unseen.
  bool takes_keys() const { return laid_out_ && screen_.current() != Layout::TooSmall; }
  // What each layout needs of the terminal with the lines this view shows.
  std::vector<LayoutNeed> needs() { return TerminalScreen::needs(text()); }

 private:
  bool put(const std::string& out);
  ScreenText text();
  std::vector<StatusLine> full_lines();
  std::vector<StatusLine> key_lines();
  std::vector<StatusLine> compact_lines();
  // The analog input, the pulse output on PB13 and the line test's levels.
  StatusLine analog_status();

  Board& board_;
  TerminalScreen screen_;
  bool laid_out_ = false;
  double last_frame_ = 0;
  std::string address_;
  int resets_ = 0;
  ResetCause last_reset_ = ResetCause::PowerOn;
  Time last_reset_at_ = 0;
};

}  // namespace sim
