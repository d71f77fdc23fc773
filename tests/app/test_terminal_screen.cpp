// The --show screen against a small model of a VT100 terminal: the layout
// that fits, nothing written past the last column or into the message area,
// only changed cells rewritten; and what each layout needs, as the user guide
// states it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/terminal/live_view.h"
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

// Lines as the live view of vboard serve --show gives them, the page's
// address on 8080.
sim::ScreenText text(const std::string& time = "[1.000000 s]") {
  const sim::StatusLine page = {{"the page: http://127.0.0.1:8080/", 32}, {sim::kQuitHint, 12}};
  sim::ScreenText t;
  t.full = {{{time, 20},
             {"LED2 *  LED3 .  LED4 .  LED5 .  LED6 .", 38},
             {"buzzer .", 8},
             {"SA2: PS/2", 12},
             {"PS/2: keyboard", 25},
             {"backlight on", 13}},
            {{"last reset: power-on at 0.000000 s (1 reset)", 50}, page[0], page[1]},
            {{"analog input 1650 mV", 20}, {"pulse output off", 50}, {"lines looped back: RS485 1, CAN 1", 46}}};
  t.keys = {{{"arrows, Enter: the buttons", 26}, {"PgUp/PgDn: turn the encoder", 27}, {"Ctrl-T: switch SA2", 18}}};
  t.compact = {{{time, 20}, {"LED 2* 3. 4. 5. 6.", 18}, {"buzzer .", 8}, {"SA2: PS/2", 12}},
               {{"reset: power-on at 0.000000 s", 31}, {"PS/2: keyboard", 14}, {"analog 1650 mV", 14}},
               page};
  t.compact_keys = {{{"arrows, Enter: the buttons", 26}, {"other keys: vboard --help", 25}}};
  t.address = "http://127.0.0.1:8080/";
  return t;
}

sim::LcdFrame checkerboard() {
  sim::LcdFrame f;
  for (int y = 0; y < sim::LcdFrame::kHeight; y++)
    for (int x = 0; x < sim::LcdFrame::kWidth; x++)
      f.pixels[y * sim::LcdFrame::kWidth + x] = (x + y) % 3 == 0 || x == sim::LcdFrame::kWidth - 1;
  return f;
}

}  // namespace

// The largest layout that leaves room for its lines and three rows of
// messages; each keeps the page's address and how to quit on the screen.
// Below what the compact layout needs, those and the size it needs, each on
// rows of its own (an address longer than a row goes on over the next).
TEST(TerminalScreen, FitsTheLayoutToTheTerminal) {
  using L = sim::Layout;
  struct Case {
    int cols, rows;
    L layout;
  } cases[] = {{200, 60, L::HalfBlocks}, {128, 38, L::HalfBlocks}, {128, 37, L::Braille}, {120, 39, L::Quadrants},
               {120, 38, L::Braille},    {80, 25, L::Braille},     {80, 24, L::Compact},  {64, 22, L::Compact},
               {64, 21, L::TooSmall},    {63, 60, L::TooSmall},    {50, 15, L::TooSmall}, {20, 12, L::TooSmall}};
  for (const Case& k : cases) {
    sim::TerminalScreen screen;
    Terminal term(k.cols, k.rows);
    term.feed(screen.layout(k.cols, k.rows, text()));
    term.feed(screen.frame(checkerboard(), text()));
    const std::string at = std::to_string(k.cols) + " x " + std::to_string(k.rows);
    EXPECT_EQ(screen.current(), k.layout) << at;
    EXPECT_FALSE(term.overflowed) << at << ": a row wider than the terminal";
    const int top = screen.message_top() - 1;
    EXPECT_LE(top + sim::TerminalScreen::kMessageRows, k.rows) << at;
    EXPECT_EQ(term.top, top) << at << ": the scroll region is the message area";
    EXPECT_EQ(term.bottom, k.rows - 1) << at;
    EXPECT_GE(term.row, top) << at << ": the cursor waits in the message area";
    for (int r = top; r < k.rows; r++) EXPECT_EQ(term.rows_written[r], 0) << at << ": row " << r;
    std::string shown, joined, spaced;  // row by row; as one (an address); as words
    for (int r = 0; r < top; r++) {
      shown += term.text(r) + "\n";
      joined += term.text(r);
      spaced += term.text(r) + " ";
    }
    EXPECT_NE(joined.find("http://127.0.0.1:8080/"), std::string::npos) << at << ":\n" << shown;
    EXPECT_NE(shown.find(sim::kQuitHint), std::string::npos) << at << ":\n" << shown;
    if (k.layout == L::TooSmall) {
      EXPECT_EQ(term.text(0).rfind("the page:", 0), 0u) << at << ": the address first\n" << shown;
      EXPECT_EQ(term.text(top - 1), sim::kQuitHint) << at << ": how to quit on its own row\n" << shown;
      EXPECT_NE(spaced.find("needs at least 64 x 22"), std::string::npos) << at << ":\n" << shown;
      continue;
    }
    const int picture = screen.picture_rows();
    EXPECT_EQ(term.cells[0].find_last_not_of(U' ') + 1,
              static_cast<size_t>(sim::LcdFrame::kWidth / screen.pixels_across()))
        << at;
    EXPECT_EQ(picture, sim::LcdFrame::kHeight / screen.pixels_down()) << at;
    EXPECT_EQ(term.text(picture).rfind("[1.000000 s]", 0), 0u) << at << ": the status under the picture";
    if (k.layout == L::Compact) {
      EXPECT_NE(term.text(picture + 1).find("reset: power-on"), std::string::npos) << at << ":\n" << shown;
      EXPECT_EQ(term.text(picture + 2), "the page: http://127.0.0.1:8080/  Ctrl-C quits") << at << ":\n" << shown;
    }
  }
}

// A layout's need is the least terminal it is chosen in: at its need it
// shows, a row or a column less and it does not (the next one does).
TEST(TerminalScreen, EachLayoutShowsFromItsNeedOn) {
  const std::vector<sim::LayoutNeed> needs = sim::TerminalScreen::needs(text());
  ASSERT_EQ(needs.size(), 4u);
  for (const sim::LayoutNeed& n : needs) {
    struct Size {
      int cols, rows;
      bool shows;
    } sizes[] = {{n.cols, n.rows, true}, {n.cols, n.rows - 1, false}, {n.cols - 1, n.rows + 40, false}};
    for (const Size& z : sizes) {
      sim::TerminalScreen screen;
      screen.layout(z.cols, z.rows, text());
      EXPECT_EQ(screen.current() == n.layout, z.shows)
          << n.name << " at " << z.cols << " x " << z.rows << " (needs " << n.cols << " x " << n.rows << ")";
    }
  }
}

// A warning written to stderr at the cursor scrolls in the message area and
// leaves the picture and the status alone; the next frame does not touch it.
TEST(TerminalScreen, WarningsScrollUnderThePicture) {
  sim::TerminalScreen screen;
  Terminal term(120, 40);
  term.feed(screen.layout(120, 40, text()));
  term.feed(screen.frame(checkerboard(), text()));
  const std::vector<std::u32string> before(term.cells.begin(), term.cells.begin() + screen.message_top() - 1);
  for (int i = 0; i < 5; i++) term.feed("vboard: net PA5 is driven high and low at once " + std::to_string(i) + "\n");
  term.feed(screen.frame(checkerboard(), text("[1.500000 s]")));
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
  term.feed(screen.layout(200, 60, text()));
  sim::LcdFrame f = checkerboard();
  term.feed(screen.frame(f, text()));
  EXPECT_GT(term.written, 128 * 32 / 2);
  EXPECT_EQ(screen.frame(f, text()), "");
  f.pixels[10 * sim::LcdFrame::kWidth + 70] ^= 1;
  term.written = 0;
  term.feed(screen.frame(f, text("[1.000021 s]")));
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

// The user guide's table of what each layout needs, row for row as the live
// view's own lines make it: with the page's address (vboard serve --show, on
// the default port) and without (vboard run --show).
TEST(TerminalScreen, TheUserGuideStatesWhatEachLayoutNeeds) {
  sim::Board board{sim::BoardOptions{}};
  sim::LiveView serve_view(board), run_view(board);
  serve_view.set_address("http://127.0.0.1:8080/");
  const std::vector<sim::LayoutNeed> serve = serve_view.needs(), run = run_view.needs();
  ASSERT_EQ(serve.size(), run.size());
  std::ifstream in(DOCS_DIR "/user-guide.md");
  ASSERT_TRUE(in) << DOCS_DIR "/user-guide.md";
  const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto size = [](int a, int b) { return std::to_string(a) + " x " + std::to_string(b); };
  std::string table;
  for (size_t i = 0; i < serve.size(); i++) {
    const sim::LayoutNeed& s = serve[i];
    table += "| " + std::string(s.name) + " | " + size(s.across, s.down) + " | " +
             size(sim::LcdFrame::kWidth / s.across, sim::LcdFrame::kHeight / s.down) + " | " + size(s.cols, s.rows) +
             " | " + size(run[i].cols, run[i].rows) + " |\n";
  }
  EXPECT_NE(guide.find(table), std::string::npos) << "docs/user-guide.md should have these rows, as they are:\n"
                                                  << table;
}
