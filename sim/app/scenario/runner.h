// The freshly powered board a scenario runs on, and what its steps share on
// it: the LCD's text and the ways a text is looked for in it, waiting in
// virtual time, the resets seen, the inputs given with the time a person
// takes, the UART output matched so far, the output directory and the report
// of a failure. Leaves out the steps themselves (steps.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/scenario/scenario.h"
#include "app/scenario/values.h"
#include "board/board.h"
#include "board/board_input.h"
#include "board/lcd_view.h"
#include "board/observable_trace.h"

namespace sim::scenario {

// A text to find on the LCD: as the file wrote it, and in the LCD's codes.
struct ScreenText {
  std::string utf8;
  std::vector<uint8_t> codes;  // Windows-1251
};
// The text of a step's field; throws Malformed for a character the LCD cannot show.
void set_text(ScreenText& t, const YAML::Node& n);

// How a text is looked for in an LCD row.
enum class Match {
  WholeRow,  // the row from a column on shows the text, the rest of it blank
  At,        // the row shows the text starting at a column, whatever follows
  Anywhere,  // the row shows the text somewhere
};

// What a step that failed tells the report: what it expected and what it
// saw, and what would have found it where the step looked in vain (empty
// when nothing would).
struct Outcome {
  std::string expected, seen, hint;
};

class Runner {
 public:
  Runner(const BoardOptions& board, const ScenarioArgs& args);

  Board& board() { return *board_; }

  // The run is now that of args (its file, output directory, trace and
  // result), on this board as it is: a copy of the process that ran the
  // first steps of several files on one board takes over there for one of
  // them. False when its trace cannot go on in its own file.
  bool rebind(const ScenarioArgs& args);
  ObservableTrace* trace() { return trace_.get(); }

  LcdText text() { return LcdText(board_->lcd_frame(), font_); }

  // Whether the LCD's row shows the text as how says, from or at col; with
  // row -1, anywhere in any row.
  bool matches(int row, int col, const std::vector<uint8_t>& want, Match how, std::string& seen);

  // Runs until cond holds or the timeout passes, looking again only when the
  // LCD or the resets changed.
  bool wait_for(Time timeout, const std::function<bool()>& cond, bool every_step = false);

  // Waits for a reset of that cause that no earlier step has taken, and takes it.
  bool take_reset(ResetCause cause, Time timeout);

  // Whether input steps wait for their input to be taken (the default), or
  // take no time of their own (timing: recorded), so that the waits between
  // them alone place every input at the virtual time it was recorded at.
  bool settles() const { return settles_; }
  void set_settles(bool on) { settles_ = on; }

  // The file's length of a press, where it gives one.
  const PressTiming& press_timing() const { return press_timing_; }
  void set_press_timing(const PressTiming& t) { press_timing_ = t; }

  // The input given as a person gives it. A press holds its button down and
  // then leaves it up, each for the step's time, else the file's, else
  // BoardInput::kPersonsPress: the firmware reads the buttons only between
  // drawings and takes a press at the second poll that sees it, and on the
  // chip's own timing two polls can be a status-line refresh (about 83 ms)
  // apart, so a much shorter press can be missed there. Like a person, the
  // next step comes once the keys or the mouse's reports are out, or the
  // encoder has stepped, and a little time for the firmware to act; with
  // recorded timing, at once.
  void give(const BoardInput& in);

  // Where expect_uart looks next: past the board's output matched so far.
  size_t& uart_cursor() { return uart_cursor_; }

  // A file in the output directory (made before the run; made again, quietly,
  // should it have gone since: writing the file then reports what is wrong).
  std::string out_path(const std::string& name) const;

  // The LCD against the golden image at path (relative to the scenario file);
  // a mismatch writes the actual image and a diff.
  bool compare_golden(const std::string& path, Outcome& o);

  // The failure of the step named step at line: what it expected and saw, the
  // LCD text and a screenshot.
  void report(const char* step, int line, const Outcome& o);

 private:
  void after_keys();
  void after_mouse();
  void after_turn();
  // Runs until busy ends (at most 10 minutes), then 100 ms more.
  void settle(const std::function<bool()>& busy);
  // Differing pixels in red over a faded copy of the golden image.
  void write_diff(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int w, int h,
                  const std::string& path);

  const ScenarioArgs* args_;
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

}  // namespace sim::scenario
