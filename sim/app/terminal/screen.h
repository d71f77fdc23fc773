// The screen of vboard run --show and serve --show in a terminal: the LCD
// picture, lines of status under it wrapped to the width, and a message area
// at the bottom, a scroll region where whatever the board writes to stderr
// (warnings, a stall report) lands and scrolls. The layout is the largest
// that fits: half blocks (1 x 2 pixels a character, 128 x 32 characters),
// quadrant blocks (2 x 2, 64 x 32) or Braille dots (2 x 4, 64 x 16) with the
// full status, then Braille dots with a compact status of two lines and the
// page's address and how to quit; below what even that needs, the address,
// the size needed and how to quit, each on its own line, and no picture.
// Each frame rewrites only the cells that changed. Leaves out colour, and
// terminals without VT100 scroll regions and cursor save/restore.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "parts/mt12864j_model.h"

namespace sim {

// A piece of a status line, kept on one row where the width allows; `width`
// is the most it ever takes, so that the rows stay put while values change.
struct StatusPiece {
  std::string text;
  int width;
};
using StatusLine = std::vector<StatusPiece>;

// How to leave the terminal view, on the screen in every layout.
inline constexpr const char* kQuitHint = "Ctrl-C quits";

// What the screen shows beside the picture, for each of its layouts.
struct ScreenText {
  std::vector<StatusLine> full;          // under the larger pictures, all of them
  std::vector<StatusLine> keys;          // under those where there is room: the keys
  std::vector<StatusLine> compact;       // the compact layout's: its status, the page and how to quit
  std::vector<StatusLine> compact_keys;  // under it where there is room
  std::string address;                   // the page's, when there is one; kept on screen in every layout
};

enum class Layout { HalfBlocks, Quadrants, Braille, Compact, TooSmall };

// The least terminal a layout shows in: the picture's width, and the rows it
// takes at that width (a wider terminal wraps the status less, so needs no
// more rows).
struct LayoutNeed {
  Layout layout;
  const char* name;
  int across, down;  // LCD pixels a character of the picture
  int cols, rows;
};

class TerminalScreen {
 public:
  static constexpr int kMessageRows = 3;  // the least room left for warnings
  static constexpr int kGap = 2;          // spaces between pieces on a row

  // Lays the screen out for a terminal of cols x rows: the largest layout that
  // fits, every line it requires, the optional ones (the key help) where there
  // is room. Returns what clears the terminal and sets the message area; the
  // next frame draws everything.
  std::string layout(int cols, int rows, const ScreenText& text) {
    cols_ = cols;
    rows_ = rows;
    layout_ = Layout::TooSmall;
    placed_.clear();
    shown_.clear();
    smallest_ = need(kShapes[kLayouts - 1], text);
    full_size_ = need(kShapes[0], text);
    for (const Shape& shape : kShapes)
      if (fits(shape, text, cols, rows)) {
        layout_ = shape.layout;
        break;
      }
    int used;
    if (layout_ == Layout::TooSmall) {
      used = static_cast<int>(too_small(text).size());
    } else {
      used = picture_rows();
      for (const StatusLine& l : required(text)) {
        placed_.push_back(place(l, cols));
        used += static_cast<int>(placed_.back().size());
      }
      // The optional lines in order, as many as leave the message area its room.
      for (const StatusLine& l : optional(text)) {
        std::vector<std::vector<size_t>> p = place(l, cols);
        if (used + static_cast<int>(p.size()) + kMessageRows > rows) break;
        placed_.push_back(p);
        used += static_cast<int>(p.size());
      }
    }
    message_top_ = used + 1;
    std::string out = "\x1b[r\x1b[H\x1b[2J";
    if (message_top_ <= rows) {
      out += "\x1b[" + std::to_string(message_top_) + ";" + std::to_string(rows) + "r";
      out += "\x1b[" + std::to_string(rows) + ";1H";
    }
    return out;
  }

  // What brings the terminal to this picture and these lines (the same lines
  // as at layout, with new values): only the cells that differ from the last
  // frame, the cursor left where it was, in the message area.
  std::string frame(const LcdFrame& lcd, const ScreenText& text) {
    std::vector<std::u32string> rows;
    if (layout_ == Layout::TooSmall) {
      rows = too_small(text);
    } else {
      rows = picture(lcd, shape().across, shape().down);
      // The lines kept at layout: every required one, then a first few optional ones.
      const std::vector<StatusLine>& required_lines = required(text);
      const std::vector<StatusLine>& optional_lines = optional(text);
      size_t k = 0;
      for (size_t i = 0; i < required_lines.size() && k < placed_.size(); i++)
        add_rows(rows, required_lines[i], placed_[k++]);
      for (size_t i = 0; i < optional_lines.size() && k < placed_.size(); i++)
        add_rows(rows, optional_lines[i], placed_[k++]);
    }
    if (static_cast<int>(rows.size()) > rows_) rows.resize(static_cast<size_t>(rows_ > 0 ? rows_ : 0));
    std::string out;
    for (size_t r = 0; r < rows.size(); r++) {
      const std::u32string none;
      const std::u32string& before = r < shown_.size() ? shown_[r] : none;
      out += diff(static_cast<int>(r) + 1, before, rows[r], r >= shown_.size());
    }
    shown_ = rows;
    if (out.empty()) return out;
    return "\x1b"
           "7" +
           out +
           "\x1b"
           "8";
  }

  // Gives the terminal back: the whole screen scrolls again, the cursor on a
  // fresh line under everything. (The cursor stays visible throughout, so
  // that a program ended abruptly leaves less behind.)
  std::string finish() const { return "\x1b[r\x1b[" + std::to_string(rows_) + ";1H\n"; }

  // What each layout with a picture needs, the largest first: the layout is
  // the first of these whose need the terminal meets.
  static std::vector<LayoutNeed> needs(const ScreenText& text) {
    std::vector<LayoutNeed> out;
    for (const Shape& shape : kShapes) out.push_back(need(shape, text));
    return out;
  }

  Layout current() const { return layout_; }
  // LCD pixels across and down one character: 1 x 2, 2 x 2 or 2 x 4; 0 while
  // the terminal is too small.
  int pixels_across() const { return layout_ == Layout::TooSmall ? 0 : shape().across; }
  int pixels_down() const { return layout_ == Layout::TooSmall ? 2 : shape().down; }
  int picture_rows() const { return layout_ == Layout::TooSmall ? 0 : LcdFrame::kHeight / shape().down; }
  int message_top() const { return message_top_; }

  // The LCD as rows of characters, each `across` x `down` pixels: half
  // blocks (1 x 2), quadrants (2 x 2) or Braille dots (2 x 4).
  static std::vector<std::u32string> picture(const LcdFrame& f, int across, int down) {
    // Quadrants by bit: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
    static const char32_t kQuadrants[16] = {U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C',
                                            U'\u259E', U'\u259B', U'\u2597', U'\u259A', U'\u2590', U'\u259C',
                                            U'\u2584', U'\u2599', U'\u259F', U'\u2588'};
    // Braille dots by row and column: bits 0-2 and 6 on the left, 3-5 and 7 on the right.
    static const int kDots[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    std::vector<std::u32string> rows;
    for (int y = 0; y < LcdFrame::kHeight; y += down) {
      std::u32string row;
      for (int x = 0; x < LcdFrame::kWidth; x += across) {
        if (down == 4) {
          int dots = 0;
          for (int dy = 0; dy < 4; dy++)
            for (int dx = 0; dx < 2; dx++)
              if (f.pixel(x + dx, y + dy)) dots |= kDots[dy][dx];
          row += static_cast<char32_t>(0x2800 + dots);
          continue;
        }
        const int right = across == 2 ? x + 1 : x;
        const int bits = (f.pixel(x, y) ? 1 : 0) | (f.pixel(right, y) ? 2 : 0) | (f.pixel(x, y + 1) ? 4 : 0) |
                         (f.pixel(right, y + 1) ? 8 : 0);
        row += kQuadrants[bits];
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

 private:
  struct Shape {
    Layout layout;
    const char* name;
    int across, down;
    bool compact;  // the compact status, rather than the full one
  };
  static constexpr int kLayouts = 4;
  static constexpr Shape kShapes[kLayouts] = {{Layout::HalfBlocks, "half blocks", 1, 2, false},
                                              {Layout::Quadrants, "quadrant blocks", 2, 2, false},
                                              {Layout::Braille, "Braille dots", 2, 4, false},
                                              {Layout::Compact, "Braille dots, compact status", 2, 4, true}};

  const Shape& shape() const { return kShapes[static_cast<int>(layout_)]; }
  const std::vector<StatusLine>& required(const ScreenText& t) const { return shape().compact ? t.compact : t.full; }
  const std::vector<StatusLine>& optional(const ScreenText& t) const {
    return shape().compact ? t.compact_keys : t.keys;
  }

  static LayoutNeed need(const Shape& shape, const ScreenText& text) {
    const int cols = LcdFrame::kWidth / shape.across;
    return {shape.layout, shape.name, shape.across, shape.down, cols, rows_needed(shape, text, cols)};
  }
  static int rows_needed(const Shape& shape, const ScreenText& text, int cols) {
    return LcdFrame::kHeight / shape.down + rows_for(shape.compact ? text.compact : text.full, cols) + kMessageRows;
  }
  static bool fits(const Shape& shape, const ScreenText& text, int cols, int rows) {
    return cols >= LcdFrame::kWidth / shape.across && rows >= rows_needed(shape, text, cols);
  }

  // The rows a line takes at this width, each with the pieces on it.
  static std::vector<std::vector<size_t>> place(const StatusLine& l, int cols) {
    std::vector<std::vector<size_t>> rows;
    int at = 0;
    for (size_t i = 0; i < l.size(); i++) {
      const int w = l[i].width < cols ? l[i].width : cols;
      if (rows.empty() || at + kGap + w > cols) {
        rows.push_back({i});
        at = w;
      } else {
        rows.back().push_back(i);
        at += kGap + w;
      }
    }
    if (rows.empty()) rows.push_back({});
    return rows;
  }

  static int rows_for(const std::vector<StatusLine>& lines, int cols) {
    int n = 0;
    for (const StatusLine& l : lines) n += static_cast<int>(place(l, cols).size());
    return n;
  }

  // In place of the picture while the terminal is too small for it, each on
  // a row of its own: where the page is, the size the LCD needs, how to quit.
  std::vector<std::u32string> too_small(const ScreenText& text) const {
    auto size = [](int c, int r) { return std::to_string(c) + " x " + std::to_string(r); };
    std::vector<std::u32string> rows;
    if (!text.address.empty()) wrap(rows, "the page: " + text.address);
    wrap(rows, "the LCD needs at least " + size(smallest_.cols, smallest_.rows) + " characters (" +
                   size(full_size_.cols, full_size_.rows) + " at full size); this terminal is " + size(cols_, rows_));
    wrap(rows, kQuitHint);
    return rows;
  }

  // The pieces of a line on the rows given at layout; a text longer than its
  // row is cut.
  void add_rows(std::vector<std::u32string>& rows, const StatusLine& l,
                const std::vector<std::vector<size_t>>& placed) const {
    for (const std::vector<size_t>& pieces : placed) {
      std::u32string row;
      for (size_t i : pieces) {
        if (i >= l.size()) continue;
        if (!row.empty()) row.append(kGap, U' ');
        for (unsigned char c : l[i].text) row += static_cast<char32_t>(c);
      }
      if (static_cast<int>(row.size()) > cols_) row.resize(static_cast<size_t>(cols_));
      while (!row.empty() && row.back() == U' ') row.pop_back();
      rows.push_back(row);
    }
  }

  // The text on rows of its own, broken at spaces; a word longer than a row
  // (an address) goes on over the next rows, so that none of it is lost.
  void wrap(std::vector<std::u32string>& rows, const std::string& text) const {
    const size_t width = cols_ > 0 ? static_cast<size_t>(cols_) : 1;
    std::u32string row;
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      std::u32string word(text.begin() + static_cast<std::ptrdiff_t>(i),
                          text.begin() + static_cast<std::ptrdiff_t>(end));
      if (!row.empty() && row.size() + 1 + word.size() > width) {
        rows.push_back(row);
        row.clear();
      }
      if (!row.empty()) row += U' ';
      while (row.size() + word.size() > width) {
        const size_t room = width - row.size();
        rows.push_back(row + word.substr(0, room));
        row.clear();
        word.erase(0, room);
      }
      row += word;
      i = end + 1;
    }
    rows.push_back(row);
  }

  // The cells of row r (from 1) that differ, from the first to the last one;
  // a row that got shorter is cleared to its end.
  std::string diff(int r, const std::u32string& before, const std::u32string& now, bool fresh) const {
    const size_t n = before.size() > now.size() ? before.size() : now.size();
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; i++) {
      const char32_t a = i < before.size() ? before[i] : U' ', b = i < now.size() ? now[i] : U' ';
      if (a != b) {
        if (first == n) first = i;
        last = i;
      }
    }
    if (first == n && !fresh) return "";
    if (first == n) first = last = 0;
    std::string out = "\x1b[" + std::to_string(r) + ";" + std::to_string(first + 1) + "H";
    if (first < now.size()) out += utf8(now.substr(first, (last < now.size() ? last : now.size() - 1) - first + 1));
    if (last >= now.size() || fresh) out += "\x1b[K";
    return out;
  }

  int cols_ = 0, rows_ = 0;
  Layout layout_ = Layout::TooSmall;
  int message_top_ = 1;
  LayoutNeed smallest_{}, full_size_{};                   // as at layout, for the sizes the message names
  std::vector<std::vector<std::vector<size_t>>> placed_;  // per line kept, its rows, each the pieces on it
  std::vector<std::u32string> shown_;                     // what the terminal shows now, row by row
};

}  // namespace sim
