// The recorder of vboard serve: every input the pages and the terminal view
// give the board, as the scenario step that gives it, with the virtual time it entered the board, and
// the LCD text seen before each input that followed a change of the picture.
// It writes them as a scenario that vboard scenario replays to the same
// screen: with "timing: recorded" its input steps take no time of their own,
// so the waits between them put every input at its recorded time.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "board/board_input.h"
#include "board/board_options.h"
#include "board/lcd_view.h"

namespace sim {

class Recorder {
 public:
  // The board as the replay's is to start: the options a scenario's board:
  // takes, a preset date for the date the backup domain held, and the PC
  // end's line settings.
  explicit Recorder(const BoardOptions& start) : start_(start) {}

  // An input entering the board at `at`, recorded as the step that gives it;
  // `lcd_version` is the picture's version and `screen` gives the LCD text
  // before the input, read only when the picture is new since the last input,
  // which is then checked before this one. False once the recording is full.
  bool input(Time at, const BoardInput& in, uint64_t lcd_version, const std::function<LcdText()>& screen);
  // True while every input is in the recording: it has had room for them all.
  bool complete() const { return full_at_ == kNever; }

  // The most steps a recording holds (the inputs and their checks, some 10 MB);
  // the inputs after them are left out, as the scenario's comment says.
  static constexpr size_t kMostSteps = 200000;

  // The scenario up to `now`, ending with checks of the LCD text then.
  std::string scenario(Time now, const LcdText& text) const;

 private:
  struct Entry {
    Time at;
    std::string step;
  };
  // The first window row (0-6) showing text the runner can look for: every
  // cell a glyph of the font or blank, not all blank; -1 for none.
  static int row_to_check(const LcdText& text);
  static std::string check_step(const LcdText& text, int row);

  BoardOptions start_;
  std::vector<Entry> entries_;
  uint64_t checked_version_ = 0;
  Time full_at_ = kNever;  // the first input left out
};

}  // namespace sim
