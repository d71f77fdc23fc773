// The session written as a scenario; see recorder.h.
#include "app/serve/recorder.h"

#include "app/scenario/board_entries.h"
#include "app/scenario/input_steps.h"
#include "app/scenario/text.h"
#include "app/scenario/values.h"

namespace sim {

using scenario::board_entries_text;
using scenario::double_quoted;
using scenario::exact_duration;
using scenario::input_step;
using scenario::trimmed;

namespace {

// The codes the scenario runner can look for: printable ASCII, the Cyrillic
// letters with Ё and ё, and the card and face symbols of the font.
bool findable(uint8_t code) {
  return (code >= 0x20 && code < 0x7F) || code >= 0xC0 || code == 0xA8 || code == 0xB8 || (code >= 1 && code <= 6);
}

// The answer has three outcomes. An unfindable glyph gives false, with blank already false. A row
// of findable glyphs gives true with blank false, and a row with nothing on it gives true with
// blank true. row_to_check passes over the blank rows, while scenario() writes an expectation for
// them too.
bool row_readable(const LcdText& text, int row, bool& blank) {
  blank = true;
  for (int c = 0; c < LcdText::kCols; c++) {
    if (text.cell(c, row).blank()) continue;
    blank = false;
    if (!findable(text.code(c, row))) return false;
  }
  return true;
}

// The longest wait one step takes; longer ones are split.
constexpr Time kLongestWait = seconds(24 * 3600);

}  // namespace

int Recorder::row_to_check(const LcdText& text) {
  for (int r = 0; r < LcdText::kRows - 1; r++) {
    bool blank;
    if (row_readable(text, r, blank) && !blank) return r;
  }
  return -1;
}

// Leading spaces are cut here as well, and a row of spaces alone becomes an empty text instead of
// passing npos to substr.
std::string Recorder::check_step(const LcdText& text, int row) {
  std::string t = trimmed(text.row(row));
  const size_t first = t.find_first_not_of(' ');
  t = first == std::string::npos ? std::string() : t.substr(first);
  return "wait_text: {text: " + double_quoted(t) + ", row: " + std::to_string(row) + ", timeout: 1s}";
}

bool Recorder::input(Time at, const BoardInput& in, uint64_t lcd_version, const std::function<LcdText()>& screen) {
  // Once one input has been left out, all later ones are too, so the recording is an unbroken
  // start of the session and not one with gaps.
  if (full_at_ != kNever) return false;
  // One call can add two entries, a check and its input, so room for both is asked for up front.
  // At 199998 entries the call still fits; at 199999 it is refused even if no check would be
  // written.
  if (entries_.size() + 2 > kMostSteps) {
    full_at_ = at;
    return false;
  }
  // The version is remembered even when no row can be checked, so the screen is not read again
  // until the picture changes.
  if (lcd_version != checked_version_) {
    checked_version_ = lcd_version;
    const LcdText text = screen();
    const int row = row_to_check(text);
    // The check carries the input's own time and stands before it, so scenario() puts no wait
    // between the two.
    if (row >= 0) entries_.push_back({at, check_step(text, row)});
  }
  entries_.push_back({at, input_step(in)});
  return true;
}

std::string Recorder::scenario(Time now, const LcdText& text) const {
  std::string out =
      "# A session on the virtual board, recorded by vboard serve: every input with\n"
      "# the virtual time it entered the board. Replay it with vboard scenario FILE.\n";
  if (!start_.thumb_image.empty())
    out +=
        "# It ran on the Cortex-M0 image: vboard scenario FILE --engine thumb replays it\n"
        "# on the image's own cycles.\n";
  if (full_at_ != kNever)
    out += "# The recording is full: the inputs from " + format_time(full_at_) + " on (after " +
           std::to_string(entries_.size()) + " steps) are not in it,\n# so its replay may end elsewhere.\n";
  out += "name: a recorded session\n";
  const std::string board = board_entries_text(start_);
  if (!board.empty()) out += "board: {" + board + "}\n";
  out += "timing: recorded\nsteps:\n";
  if (start_.uart_line != BoardOptions{}.uart_line)
    out += "  - " + input_step({.kind = BoardInput::Kind::UartLine, .text = start_.uart_line}) + "\n";
  Time t = 0;
  auto wait_until = [&](Time at) {
    // A gap of 30 hours becomes a wait of 24 hours and one of 6. A time equal to t writes nothing,
    // which keeps a check and its input together.
    while (at > t) {
      const Time d = at - t < kLongestWait ? at - t : kLongestWait;
      out += "  - wait: " + exact_duration(d) + "\n";
      t += d;
    }
  };
  for (const Entry& e : entries_) {
    wait_until(e.at);
    out += "  - " + e.step + "\n";
  }
  // Time after the last input is waited out too, so that the replay compares the screen at the
  // moment `text` was taken.
  wait_until(now);
  out += "  # the screen at " + format_time(now) + "\n";
  for (int r = 0; r < LcdText::kRows - 1; r++) {
    bool blank;
    if (row_readable(text, r, blank))
      out += "  - expect_text: {row: " + std::to_string(r) + ", text: " + double_quoted(trimmed(text.row(r))) + "}\n";
  }
  return out;
}

}  // namespace sim
