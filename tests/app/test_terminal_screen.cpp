// The --show screen against a small model of a VT100 terminal: the picture at
// the size that fits, nothing written past the last column or into the
// message area, and only changed cells rewritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/screen.h"

namespace {

// The parts of a VT100 the screen uses: cursor positioning, erase to the end
// of the line and of the screen, the scroll region, cursor save and restore.
// It counts the cells written and notes a write past the last column.
struct Terminal {
  int cols, rows;
  std::vector<std::u32string> cells;
  int row = 0, col = 0, saved_row = 0, saved_col = 0;
  int top = 0, bottom;  // the scroll region, rows from 0
  int written = 0;
  bool overflowed = false;
  std::vector<int> rows_written;

  Terminal(int c, int r) : cols(c), rows(r), cells(r, std::u32string(c, U' ')), bottom(r - 1), rows_written(r) {}

  void feed(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == 0x1b) {
        i = escape(s, i + 1);
      } else if (c == '\n') {
        if (row == bottom) scroll();
        else if (row < rows - 1) row++;
        col = 0;
        i++;
      } else {
        char32_t u = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) u = c & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += 1 + extra;
        if (col >= cols) {
          overflowed = true;
          continue;
        }
        cells[row][col++] = u;
        written++;
        rows_written[row]++;
      }
    }
  }

  size_t escape(const std::string& s, size_t i) {
    if (s[i] == '7') {
      saved_row = row;
      saved_col = col;
      return i + 1;
    }
    if (s[i] == '8') {
      row = saved_row;
      col = saved_col;
      return i + 1;
    }
    // CSI: parameters, then the final byte.
    size_t end = i + 1;
    while (end < s.size() && !(s[end] >= 0x40 && s[end] <= 0x7E)) end++;
    const std::string params = s.substr(i + 1, end - i - 1);
    int a = 0, b = 0;
    const bool two = std::sscanf(params.c_str(), "%d;%d", &a, &b) == 2;
    if (!two) a = std::atoi(params.c_str());
    switch (s[end]) {
      case 'H':
        row = two ? a - 1 : 0;
        col = two ? b - 1 : 0;
        break;
      case 'K':
        for (int x = col; x < cols; x++) cells[row][x] = U' ';
        break;
      case 'J':
        for (auto& r : cells) r.assign(cols, U' ');
        break;
      case 'r':
        top = two ? a - 1 : 0;
        bottom = two ? b - 1 : rows - 1;
        row = col = 0;
        break;
      default: break;  // ?25l, ?25h: the cursor's visibility
    }
    return end + 1;
  }

  void scroll() {
    for (int r = top; r < bottom; r++) cells[r] = cells[r + 1];
    cells[bottom].assign(cols, U' ');
  }
  std::string text(int r) const {
    std::u32string s = cells[r];
    while (!s.empty() && s.back() == U' ') s.pop_back();
    return sim::TerminalScreen::utf8(s);
  }
};

std::vector<sim::StatusLine> required(const std::string& time = "[1.000000 s]") {
  return {{{time, 20},
           {"LED2 *  LED3 .  LED4 .  LED5 .  LED6 .", 38},
           {"buzzer .", 8},
           {"SA2: PS/2", 12},
           {"PS/2: keyboard", 25},
           {"backlight on", 13}},
          {{"last reset: power-on at 0.000000 s (1 reset)", 50}, {"Ctrl-D: quit", 12}},
          {{"analog input 1650 mV", 20}, {"pulse output off", 50}, {"lines looped back: RS485 1, CAN 1", 46}}};
}
std::vector<sim::StatusLine> optional() {
  return {{{"arrows, Enter: the buttons", 26}, {"PgUp/PgDn: turn the encoder", 27}, {"Ctrl-T: switch SA2", 18}}};
}

sim::LcdFrame checkerboard() {
  sim::LcdFrame f;
  for (int y = 0; y < sim::LcdFrame::kHeight; y++)
    for (int x = 0; x < sim::LcdFrame::kWidth; x++)
      f.pixels[y * sim::LcdFrame::kWidth + x] = (x + y) % 3 == 0 || x == sim::LcdFrame::kWidth - 1;
  return f;
}

}  // namespace

// The largest picture that leaves room for the status and three rows of
// messages; below 64 columns or the rows Braille needs, a message instead.
TEST(TerminalScreen, FitsThePictureToTheTerminal) {
  struct Case {
    int cols, rows;
    int across, down;  // 0: too small
  } cases[] = {{200, 60, 1, 2}, {128, 38, 1, 2}, {128, 37, 2, 4}, {120, 40, 2, 2}, {120, 38, 2, 4},
               {80, 24, 2, 4},  {80, 23, 0, 0},  {64, 25, 2, 4},  {63, 60, 0, 0}};
  for (const Case& k : cases) {
    sim::TerminalScreen screen;
    Terminal term(k.cols, k.rows);
    term.feed(screen.layout(k.cols, k.rows, required(), optional()));
    term.feed(screen.frame(checkerboard(), required(), optional()));
    const std::string at = std::to_string(k.cols) + " x " + std::to_string(k.rows);
    EXPECT_EQ(screen.pixels_across(), k.across) << at;
    EXPECT_EQ(screen.pixels_across() == 0 ? 0 : screen.pixels_down(), k.down) << at;
    EXPECT_FALSE(term.overflowed) << at << ": a row wider than the terminal";
    const int top = screen.message_top() - 1;
    EXPECT_LE(top + sim::TerminalScreen::kMessageRows, k.rows) << at;
    EXPECT_EQ(term.top, top) << at << ": the scroll region is the message area";
    EXPECT_EQ(term.bottom, k.rows - 1) << at;
    EXPECT_GE(term.row, top) << at << ": the cursor waits in the message area";
    for (int r = top; r < k.rows; r++) EXPECT_EQ(term.rows_written[r], 0) << at << ": row " << r;
    if (k.across == 0) {
      const std::string message = term.text(0) + " " + term.text(1) + " " + term.text(2);
      EXPECT_NE(message.find("needs at least 64 x"), std::string::npos) << at << ": " << message;
    } else {
      const int picture = sim::LcdFrame::kHeight / k.down;
      EXPECT_EQ(term.cells[0].find_last_not_of(U' ') + 1, static_cast<size_t>(sim::LcdFrame::kWidth / k.across)) << at;
      EXPECT_EQ(term.text(picture).rfind("[1.000000 s]", 0), 0u) << at << ": the status under the picture";
    }
  }
}

// A warning written to stderr at the cursor scrolls in the message area and
// leaves the picture and the status alone; the next frame does not touch it.
TEST(TerminalScreen, WarningsScrollUnderThePicture) {
  sim::TerminalScreen screen;
  Terminal term(120, 40);
  term.feed(screen.layout(120, 40, required(), optional()));
  term.feed(screen.frame(checkerboard(), required(), optional()));
  const std::vector<std::u32string> before(term.cells.begin(), term.cells.begin() + screen.message_top() - 1);
  for (int i = 0; i < 5; i++) term.feed("vboard: net PA5 is driven high and low at once " + std::to_string(i) + "\n");
  term.feed(screen.frame(checkerboard(), required("[1.500000 s]"), optional()));
  // 32 rows of picture, 4 of status, 1 of keys, 3 of messages.
  ASSERT_EQ(screen.message_top(), 38);
  EXPECT_EQ(term.text(39), "");
  EXPECT_EQ(term.text(38), "vboard: net PA5 is driven high and low at once 4");
  EXPECT_EQ(term.text(37), "vboard: net PA5 is driven high and low at once 3");
  for (int r = 0; r < screen.message_top() - 1; r++) {
    if (r != screen.picture_rows()) {
      EXPECT_TRUE(term.cells[r] == before[r]) << "row " << r;
    }
  }
  EXPECT_EQ(term.text(screen.picture_rows()).rfind("[1.500000 s]", 0), 0u);
}

// The second frame writes only what differs: nothing, one cell for one pixel,
// the changed digits of the time.
TEST(TerminalScreen, RewritesOnlyWhatChanged) {
  sim::TerminalScreen screen;
  Terminal term(200, 60);
  term.feed(screen.layout(200, 60, required(), optional()));
  sim::LcdFrame f = checkerboard();
  term.feed(screen.frame(f, required(), optional()));
  EXPECT_GT(term.written, 128 * 32 / 2);
  EXPECT_EQ(screen.frame(f, required(), optional()), "");
  f.pixels[10 * sim::LcdFrame::kWidth + 70] ^= 1;
  term.written = 0;
  term.feed(screen.frame(f, required("[1.000021 s]"), optional()));
  EXPECT_EQ(term.written, 1 + 2) << "one cell of the picture and two digits of the time";
  EXPECT_EQ(term.text(32).rfind("[1.000021 s]", 0), 0u);
}

TEST(TerminalScreen, DrawsPixelsAsBlocksQuadrantsOrDots) {
  struct Case {
    std::vector<std::pair<int, int>> pixels;  // x, y
    int across, down;
    char32_t first_cell;
  } cases[] = {
      {{{0, 0}}, 1, 2, U'\u2580'},         {{{0, 1}}, 1, 2, U'\u2584'},
      {{{0, 0}, {0, 1}}, 1, 2, U'\u2588'}, {{{1, 0}}, 1, 2, U' '},
      {{{0, 0}}, 2, 2, U'\u2598'},         {{{1, 1}}, 2, 2, U'\u2597'},
      {{{0, 0}, {1, 1}}, 2, 2, U'\u259A'}, {{{0, 0}}, 2, 4, U'\u2801'},
      {{{1, 3}}, 2, 4, U'\u2880'},         {{{0, 3}, {1, 0}}, 2, 4, U'\u2848'},
      {{{0, 2}, {1, 2}}, 2, 4, U'\u2824'},
  };
  for (const Case& k : cases) {
    sim::LcdFrame f;
    for (auto [x, y] : k.pixels) f.pixels[y * sim::LcdFrame::kWidth + x] = 1;
    const std::vector<std::u32string> rows = sim::TerminalScreen::picture(f, k.across, k.down);
    ASSERT_EQ(rows.size(), static_cast<size_t>(sim::LcdFrame::kHeight / k.down));
    ASSERT_EQ(rows[0].size(), static_cast<size_t>(sim::LcdFrame::kWidth / k.across));
    EXPECT_EQ(static_cast<uint32_t>(rows[0][0]), static_cast<uint32_t>(k.first_cell))
        << k.across << " x " << k.down << ", " << k.pixels.size() << " pixels";
  }
}
