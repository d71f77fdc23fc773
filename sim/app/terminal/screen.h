// The screen of vboard run --show in a terminal: the LCD picture fitted to the
// terminal (half blocks, 1 x 2 pixels a character, 128 x 32 characters;
// quadrant blocks, 2 x 2, 64 x 32; Braille dots, 2 x 4, 64 x 16), lines of
// status under it wrapped to the width, and
// a message area at the bottom, a scroll region where whatever the board
// writes to stderr (warnings, a stall report) lands and scrolls. Each frame
// rewrites only the cells that changed. Leaves out colour, and terminals
// without VT100 scroll regions and cursor save/restore.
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

class TerminalScreen {
 public:
  static constexpr int kMessageRows = 3;  // the least room left for warnings
  static constexpr int kGap = 2;          // spaces between pieces on a row

  // Lays the screen out for a terminal of cols x rows: the picture at the
  // largest size that fits, every required line, the optional ones (the key
  // help) where there is room. Returns what clears the terminal and sets the
  // message area; the next frame draws everything.
  std::string layout(int cols, int rows, const std::vector<StatusLine>& required,
                     const std::vector<StatusLine>& optional) {
    cols_ = cols;
    rows_ = rows;
    across_ = 0;
    placed_.clear();
    shown_.clear();
    required_ = required;
    const int need = rows_for(required, cols);
    static const int kSizes[][2] = {{1, 2}, {2, 2}, {2, 4}};  // pixels a character: across, down
    for (const auto& size : kSizes) {
      if (cols >= LcdFrame::kWidth / size[0] && rows >= LcdFrame::kHeight / size[1] + need + kMessageRows) {
        across_ = size[0];
        down_ = size[1];
        break;
      }
    }
    int used;
    if (across_ == 0) {
      // A message in place of the picture, saying what size it needs.
      std::vector<std::u32string> message;
      wrap(message, too_small());
      used = static_cast<int>(message.size());
    } else {
      used = picture_rows();
      for (const StatusLine& l : required) {
        placed_.push_back(place(l, cols));
        used += static_cast<int>(placed_.back().size());
      }
      // The optional lines in order, as many as leave the message area its room.
      for (const StatusLine& l : optional) {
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
  std::string frame(const LcdFrame& lcd, const std::vector<StatusLine>& required,
                    const std::vector<StatusLine>& optional) {
    std::vector<std::u32string> rows;
    if (across_ == 0) {
      wrap(rows, too_small());
    } else {
      rows = picture(lcd, across_, down_);
      // The lines kept at layout: every required one, then a first few optional ones.
      size_t k = 0;
      for (size_t i = 0; i < required.size() && k < placed_.size(); i++) add_rows(rows, required[i], placed_[k++]);
      for (size_t i = 0; i < optional.size() && k < placed_.size(); i++) add_rows(rows, optional[i], placed_[k++]);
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

  // LCD pixels across and down one character: 1 x 2, 2 x 2 or 2 x 4; 0 while
  // the terminal is too small.
  int pixels_across() const { return across_; }
  int pixels_down() const { return down_; }
  int picture_rows() const { return across_ == 0 ? 0 : LcdFrame::kHeight / down_; }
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

  // In place of the picture while the terminal is too small for it.
  std::string too_small() const {
    auto size = [](int c, int r) { return std::to_string(c) + " x " + std::to_string(r); };
    const int small = LcdFrame::kWidth / 2, full = LcdFrame::kWidth;
    return "vboard: this terminal is " + size(cols_, rows_) + " characters; the LCD needs at least " +
           size(small, LcdFrame::kHeight / 4 + rows_for(required_, small) + kMessageRows) + " (" +
           size(full, LcdFrame::kHeight / 2 + rows_for(required_, full) + kMessageRows) + " at full size)";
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

  void wrap(std::vector<std::u32string>& rows, const std::string& text) const {
    std::u32string row;
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find(' ', i);
      if (end == std::string::npos) end = text.size();
      const std::u32string word(text.begin() + static_cast<std::ptrdiff_t>(i),
                                text.begin() + static_cast<std::ptrdiff_t>(end));
      if (!row.empty() && static_cast<int>(row.size() + 1 + word.size()) > cols_) {
        rows.push_back(row);
        row.clear();
      }
      if (!row.empty()) row += U' ';
      row += word;
      if (static_cast<int>(row.size()) > cols_) row.resize(static_cast<size_t>(cols_));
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
  int across_ = 0, down_ = 2;
  int message_top_ = 1;
  std::vector<StatusLine> required_;                      // as at layout, for the sizes it would need
  std::vector<std::vector<std::vector<size_t>>> placed_;  // per line kept, its rows, each the pieces on it
  std::vector<std::u32string> shown_;                     // what the terminal shows now, row by row
};

}  // namespace sim
