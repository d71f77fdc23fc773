// The board a scenario runs on; see runner.h.
#include "app/scenario/runner.h"

#include <algorithm>
#include <cstdio>

#include "app/scenario/text.h"

namespace sim::scenario {

namespace {

// A glyph can stand for several codes, so a cell matches when any one of its codes is the wanted
// one. A wanted space asks whether the cell is blank instead of looking through the codes.
bool cell_is(const LcdCell& cell, uint8_t code) {
  if (code == ' ') return cell.blank();
  for (uint8_t c : cell.codes)
    if (c == code) return true;
  return false;
}

// Columns past the end of the text are compared with a space, which is how the rest of the row is
// required to be blank. An empty text therefore matches a row that is blank from col on.
bool row_equals(const LcdText& t, int row, int col, const std::vector<uint8_t>& want) {
  for (int c = col; c < LcdText::kCols; c++) {
    const size_t i = static_cast<size_t>(c - col);
    if (!cell_is(t.cell(c, row), i < want.size() ? want[i] : ' ')) return false;
  }
  // The loop sees only the columns that exist, so a text too long for the row would pass on its
  // first part without this check.
  return want.size() <= static_cast<size_t>(LcdText::kCols - col);
}

bool row_has_at(const LcdText& t, int row, int col, const std::vector<uint8_t>& want) {
  // Checked first, so that the loop never reads a cell beyond the last column. The difference is
  // cast to an unsigned type, so col must not exceed kCols.
  if (want.size() > static_cast<size_t>(LcdText::kCols - col)) return false;
  for (size_t i = 0; i < want.size(); i++)
    if (!cell_is(t.cell(col + static_cast<int>(i), row), want[i])) return false;
  return true;
}

// Tries each start column at which the whole text still fits. A text longer than the row gets no
// try and is not found; an empty one is found at column 0.
bool row_contains(const LcdText& t, int row, const std::vector<uint8_t>& want) {
  for (int start = 0; start + static_cast<int>(want.size()) <= LcdText::kCols; start++)
    if (row_has_at(t, row, start, want)) return true;
  return false;
}

}  // namespace

void set_text(ScreenText& t, const YAML::Node& n) {
  t.utf8 = n.as<std::string>();
  std::string missing;
  if (!utf8_to_cp1251(t.utf8, t.codes, missing))
    throw Malformed{line_of(n), "the text has a character the LCD cannot show: \"" + printable(missing, '"') + "\""};
}

// Only the address of args is kept, so it must outlive the runner or be replaced through rebind.
Runner::Runner(const BoardOptions& board, const ScenarioArgs& args) : args_(&args) {
  board_ = std::make_unique<Board>(board);
  if (!args.trace_path.empty()) trace_ = std::make_unique<ObservableTrace>(*board_, args.trace_path);
  font_ = Font::of_firmware();
  // The listener holds this, so the runner must stay at one address while the board can reset. The
  // cause is used directly as an index into resets_, which has four entries.
  board_->cpu().on_reset([this](ResetCause c) {
    resets_[static_cast<int>(c)]++;
    resets_changed_ = true;
  });
  base_dir_ = std::filesystem::path(args.path).parent_path();
}

// The board, the reset counts and the UART cursor carry over unchanged. Without a trace, or when
// args names no trace file, there is nothing to move and the result is true.
bool Runner::rebind(const ScenarioArgs& args) {
  args_ = &args;
  base_dir_ = std::filesystem::path(args.path).parent_path();
  return trace_ == nullptr || args.trace_path.empty() || trace_->continue_in(args.trace_path);
}

// A negative row ignores both how and col. For a single row, seen is filled in whether or not the
// text is found.
bool Runner::matches(int row, int col, const std::vector<uint8_t>& want, Match how, std::string& seen) {
  LcdText t = text();
  if (row >= 0) {
    seen = "row " + std::to_string(row) + " \"" + trimmed(t.row(row)) + "\"";
    if (how == Match::WholeRow) return row_equals(t, row, col, want);
    if (how == Match::At) return row_has_at(t, row, col, want);
    return row_contains(t, row, want);
  }
  // Set before the search and left so on success, so here seen means something only when the
  // result is false.
  seen = "no row containing it";
  for (int r = 0; r < LcdText::kRows; r++)
    if (row_contains(t, r, want)) return true;
  return false;
}

// The condition is tried before any time passes, so one that already holds costs no virtual time,
// and a zero timeout is a plain check.
bool Runner::wait_for(Time timeout, const std::function<bool()>& cond, bool every_step) {
  const Time end = later(board_->now(), timeout);
  if (cond()) return true;
  uint64_t seen_version = board_->lcd().version();
  while (board_->now() < end) {
    // The last step is cut to the time left: a timeout of 12 ms is run as 5, 5 and 2 ms.
    const Time step = std::min<Time>(millis(every_step ? 1 : 5), end - board_->now());
    board_->run_for(step);
    if (every_step || board_->lcd().version() != seen_version || resets_changed_) {
      seen_version = board_->lcd().version();
      resets_changed_ = false;
      if (cond()) return true;
    }
  }
  // A condition can depend on something other than the LCD or the resets, which the loop does not
  // notice, so it gets one last look at the end.
  return cond();
}

// Compares two running counts per cause, so a reset that came before this step still counts. With
// 2 seen and 1 consumed it succeeds at once and leaves 2 and 2; the next call then waits for a
// third.
bool Runner::take_reset(ResetCause cause, Time timeout) {
  const int c = static_cast<int>(cause);
  const bool ok = wait_for(timeout, [&] { return resets_[c] > consumed_[c]; });
  if (ok) consumed_[c]++;
  return ok;
}

void Runner::give(const BoardInput& in) {
  using K = BoardInput::Kind;
  Board& b = *board_;
  switch (in.kind) {
    // A press takes its down and up times even when settles_ is off, unlike the keyboard, mouse
    // and encoder inputs below.
    case K::Press:
      apply(b, {.kind = K::Hold, .button = in.button});
      b.run_for(in.down.value_or(press_timing_.down.value_or(BoardInput::kPersonsPress)));
      apply(b, {.kind = K::Release, .button = in.button});
      b.run_for(in.up.value_or(press_timing_.up.value_or(BoardInput::kPersonsPress)));
      return;
    case K::Key:
    case K::KeyDown:
    case K::KeyUp:
    case K::Type:
      apply(b, in);
      after_keys();
      return;
    case K::MouseMove:
    case K::MouseButton:
    case K::MouseClick:
      apply(b, in);
      after_mouse();
      return;
    case K::Turn:
      apply(b, in);
      after_turn();
      return;
    // The remaining kinds, Hold and Release among them, are applied without running the board.
    default: apply(b, in); return;
  }
}

void Runner::after_keys() {
  if (!settles_) return;
  Ps2Keyboard& kb = board_->keyboard();
  settle([&] { return kb.busy(); });
}

void Runner::after_mouse() {
  if (!settles_) return;
  Ps2Mouse& m = board_->mouse();
  settle([&] { return m.busy(); });
}

std::string Runner::out_path(const std::string& name) const {
  std::error_code ec;
  std::filesystem::create_directories(args_->out_dir, ec);
  return (std::filesystem::path(args_->out_dir) / name).string();
}

// Every outcome but equality falls through to the end, so the actual image is written even when
// the golden file is missing or unreadable, and can be looked at or taken as the new golden.
bool Runner::compare_golden(const std::string& path, Outcome& o) {
  const std::string golden = (base_dir_ / path).string();
  o.expected = "the LCD as in " + golden;
  std::vector<uint8_t> want;
  int gw = 0, gh = 0, w = 0, h = 0;
  std::string error;
  const LcdFrame frame = board_->lcd_frame();
  const std::vector<uint8_t> got = render_rgb(frame, 4, w, h);
  const std::string stem = std::filesystem::path(path).stem().string();
  // Only a regular file is read: opening a FIFO or a device could block the run.
  std::error_code ec;
  // A missing file passes this test and is left to read_png, whose error then becomes what was
  // seen.
  const std::filesystem::file_status st = std::filesystem::status(golden, ec);
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    o.seen = golden + " is not a regular file (a golden image is a PNG file)";
  } else if (!read_png(golden, want, gw, gh, error)) {
    o.seen = error;
  } else if (gw != w || gh != h) {
    o.seen = "an image of " + std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(gw) + "x" +
             std::to_string(gh);
  } else if (want == got) {
    return true;
  } else {
    size_t differ = 0;
    // Three bytes make a pixel, and one is counted once however many of its channels differ.
    // Indexing both images alike relies on the size check above.
    for (size_t i = 0; i < got.size(); i += 3)
      if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2]) differ++;
    o.seen = std::to_string(differ) + " screen pixels differ";
    write_diff(want, got, w, h, out_path(stem + "-diff.png"));
  }
  write_png(frame, out_path(stem + "-actual.png"), 4, error);
  return false;
}

// The first line is kept apart from the rest because the result stores them in separate fields,
// the first without its "FAIL ".
void Runner::report(const char* step, int line, const Outcome& o) {
  const std::string first = args_->path + ":" + std::to_string(line) + ": " + step;
  std::string rest = "  expected: " + o.expected + "\n" + "  seen:     " + o.seen + "\n" +
                     (o.hint.empty() ? "" : "  hint:     " + o.hint + "\n") + "  LCD text at " +
                     format_time(board_->now()) + ":\n";
  LcdText t = text();
  for (int r = 0; r < LcdText::kRows; r++) rest += "  |" + t.row(r, true) + "|\n";
  std::string error;
  const std::string shot = out_path(std::filesystem::path(args_->path).stem().string() + "-failed.png");
  const bool shot_written = write_png(board_->lcd_frame(), shot, 4, error);
  rest += shot_written ? "  screenshot: " + shot + "\n" : "  no screenshot: " + error + "\n";
  std::printf("FAIL %s\n%s", first.c_str(), rest.c_str());
  std::fflush(stdout);
  if (ScenarioResult* r = args_->result) {
    r->failure = first;
    r->report = rest;
    if (shot_written) r->screenshot = shot;
  }
}

// Waits on the encoder's pending steps, which take virtual time to play out, before giving the
// firmware the same 100 ms as settle.
void Runner::after_turn() {
  if (!settles_) return;
  while (board_->encoder().pending() != 0) board_->run_for(millis(1));
  board_->run_for(millis(100));
}

void Runner::settle(const std::function<bool()>& busy) {
  const Time end = later(board_->now(), seconds(600));
  while (busy() && board_->now() < end) board_->run_for(millis(1));
  board_->run_for(millis(100));
}

// Both images must have the same dimensions, which compare_golden has checked before it calls
// this.
void Runner::write_diff(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int w, int h,
                        const std::string& path) {
  std::vector<uint8_t> diff(got.size());
  for (size_t i = 0; i < got.size(); i += 3) {
    const bool same = got[i] == want[i] && got[i + 1] == want[i + 1] && got[i + 2] == want[i + 2];
    // Halving and adding 128 moves a channel into the upper half of its range: 0 becomes 128, 100
    // becomes 178 and 255 stays 255, so the pure red of a difference stands out.
    diff[i] = same ? static_cast<uint8_t>(128 + want[i] / 2) : 255;
    diff[i + 1] = same ? static_cast<uint8_t>(128 + want[i + 1] / 2) : 0;
    diff[i + 2] = same ? static_cast<uint8_t>(128 + want[i + 2] / 2) : 0;
  }
  std::string error;
  write_rgb_png(diff, w, h, path, error);
}
}  // namespace sim::scenario
