// Ways to look at the LCD: a PNG rendered as the module looks (dark pixels on
// yellow-green with the backlight on, on grey with it off), the LCD text (each
// 6 x 8 cell of the 21 x 8 grid matched against the firmware's own font, normal
// or inverted, as UTF-8), and a live picture for the terminal in block
// characters.
#pragma once
#include <string>
#include <vector>

#include "parts/mt12864j_model.h"

namespace sim {

// The font the firmware draws with: 256 glyphs of six column bytes.
struct Font {
  const unsigned char* glyphs = nullptr;
  static Font of_firmware();  // the firmware's own table, or none
  bool ok() const { return glyphs != nullptr; }
};

struct LcdCell {
  std::vector<uint8_t> codes;  // every code whose glyph matches; empty: no match
  bool inverted = false;
  bool blank() const;
};

class LcdText {
 public:
  static constexpr int kCols = 21, kRows = 8;
  LcdText(const LcdFrame& frame, const Font& font);
  const LcdCell& cell(int col, int row) const { return cells_[row][col]; }
  // The chosen Windows-1251 code of a cell: where glyphs are shared (Latin and
  // Cyrillic twins, zero and O) the script of the neighbouring letters decides.
  // 0 for a cell that matches no glyph.
  uint8_t code(int col, int row) const { return codes_[row][col]; }
  // A row as UTF-8, '?' for unmatched cells; inverted runs in [ ] when marked.
  std::string row(int r, bool mark_inverted = false) const;
  std::string text(bool mark_inverted = false) const;

 private:
  LcdCell cells_[kRows][kCols];
  uint8_t codes_[kRows][kCols];
};

// UTF-8 of one Windows-1251 code as the LCD font draws it.
std::string cp1251_to_utf8(uint8_t code);

bool write_png(const LcdFrame& frame, const std::string& path, int scale, std::string& error);
// The same picture as PNG bytes in memory.
bool encode_png(const LcdFrame& frame, int scale, std::string& png, std::string& error);
bool write_rgb_png(const std::vector<uint8_t>& rgb, int width, int height, const std::string& path, std::string& error);
// The module's look as RGB pixels, (128 + 2 * margin) x (64 + 2 * margin) times scale.
std::vector<uint8_t> render_rgb(const LcdFrame& frame, int scale, int& width, int& height);
bool read_png(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height, std::string& error);

// The LCD as 32 lines of 128 block characters (two pixel rows per character).
std::string terminal_picture(const LcdFrame& frame);

}  // namespace sim
