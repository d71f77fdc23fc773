// PNG rendering (libpng), LCD text decoding and the terminal picture.
#include "board/lcd_view.h"

#include <png.h>

#include <cstring>

#include "core/firmware_image.h"

namespace sim {

namespace {
constexpr int kMargin = 4;  // LCD pixels of glass around the dot matrix
struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kLitBack{178, 204, 64}, kLitInk{32, 44, 18};
constexpr Rgb kDarkBack{150, 152, 144}, kDarkInk{52, 54, 50};

// In Windows-1251 the Cyrillic block runs from 0xC0 to 0xFF, but capital and small Yo sit apart at
// 0xA8 and 0xB8, hence the two extra tests here and in script_of.
bool is_letter_or_digit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0 || c == 0xA8 ||
         c == 0xB8;
}
enum class Script { None, Digit, Latin, Cyrillic };
Script script_of(uint8_t c) {
  if (c >= '0' && c <= '9') return Script::Digit;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return Script::Latin;
  if (c >= 0xC0 || c == 0xA8 || c == 0xB8) return Script::Cyrillic;
  return Script::None;
}
}  // namespace

Font Font::of_firmware() {
  Font f;
  // If this is null, ok() is false, the LcdText constructor matches no code, and every cell reads
  // as '?'.
  f.glyphs = static_cast<const unsigned char*>(firmware_image().symbol("mt12864j_font"));
  return f;
}

// Code 0 is blank, so a cell whose matches start with it shows nothing.
bool LcdCell::blank() const { return !codes.empty() && codes[0] == 0; }

// Works row by row in two steps: first the matching codes of all the row's cells are collected,
// then one code is chosen per cell. The steps cannot be merged, because the choice looks at
// neighbours on the right as well as on the left.
LcdText::LcdText(const LcdFrame& frame, const Font& font) {
  for (int r = 0; r < kRows; r++) {
    for (int c = 0; c < kCols; c++) {
      uint8_t bytes[6];
      // Cell c covers pixel columns 6c to 6c + 5, so the last cell ends at column 125 and the two
      // rightmost columns are not read.
      for (int i = 0; i < 6; i++) bytes[i] = frame.column_byte(c * 6 + i, r);
      LcdCell& cell = cells_[r][c];
      // The second pass compares against complemented glyphs and runs only if the first found
      // nothing, so a cell that could be read both ways counts as normal.
      for (int pass = 0; pass < 2 && cell.codes.empty(); pass++) {
        const uint8_t mask = pass ? 0xFF : 0x00;
        for (int code = 0; code < 256 && font.ok(); code++) {
          bool match = true;
          for (int i = 0; i < 6 && match; i++) match = (font.glyphs[code * 6 + i] ^ mask) == bytes[i];
          if (match) cell.codes.push_back(static_cast<uint8_t>(code));
        }
        cell.inverted = pass == 1 && !cell.codes.empty();
      }
    }
    // Shared glyphs: take the script of the nearest unambiguous letter or digit
    // of the same word, else the row's script (Cyrillic if it has any).
    Script row_script = Script::Latin;
    // Only cells with a single match vote here; a shared glyph says nothing about the row's
    // script.
    for (int c = 0; c < kCols; c++) {
      const LcdCell& n = cells_[r][c];
      if (n.codes.size() == 1 && script_of(n.codes[0]) == Script::Cyrillic) row_script = Script::Cyrillic;
    }
    for (int c = 0; c < kCols; c++) {
      const LcdCell& cell = cells_[r][c];
      uint8_t chosen = 0;
      if (cell.codes.empty()) chosen = 0;
      else if (cell.blank()) chosen = ' ';
      else if (cell.codes.size() == 1) chosen = cell.codes[0];
      else {
        Script near = Script::None;
        bool open[2] = {true, true};
        // Looks outward one cell at a time, left before right at equal distance. The row's edge, a
        // blank or an unmatched cell closes that side as the end of the word; ambiguous cells and
        // punctuation are stepped over.
        for (int d = 1; d < kCols && near == Script::None && (open[0] || open[1]); d++) {
          for (int s = 0; s < 2 && near == Script::None; s++) {
            if (!open[s]) continue;
            const int at = s == 0 ? c - d : c + d;
            if (at < 0 || at >= kCols || cells_[r][at].blank() || cells_[r][at].codes.empty()) {
              open[s] = false;
              continue;
            }
            const LcdCell& n = cells_[r][at];
            if (n.codes.size() == 1 && is_letter_or_digit(n.codes[0])) near = script_of(n.codes[0]);
          }
        }
        chosen = 0;
        // For a cell matching 0x30, 0x4F and 0xCE, a digit nearby gives 0x30, a Latin letter 0x4F
        // and a Cyrillic one 0xCE. With no such neighbour, near is None and prefers a code outside
        // the three scripts before the row's script is tried. Zero can mark "not chosen yet",
        // since cells matching code 0 were handled as blank.
        for (Script want : {near, row_script})
          for (uint8_t code : cell.codes)
            if (chosen == 0 && script_of(code) == want) chosen = code;
        // No match has a wanted script: the lowest code is taken, as the codes were collected in
        // ascending order.
        if (chosen == 0) chosen = cell.codes[0];
      }
      codes_[r][c] = chosen;
    }
  }
}

// Yields one character for each code, a space for those without a mapping, so columns stay
// aligned. Code 0xC0 becomes U+0410, written as the bytes 0xD0 0x90.
std::string cp1251_to_utf8(uint8_t code) {
  static const char* const kSymbols[] = {"\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660"};
  if (code >= 1 && code <= 6) return kSymbols[code - 1];
  if (code >= 0x20 && code < 0x7F) return std::string(1, static_cast<char>(code));
  unsigned cp = 0;
  if (code == 0xA8) cp = 0x401;
  else if (code == 0xB8) cp = 0x451;
  else if (code >= 0xC0) cp = 0x410 + (code - 0xC0);
  else return " ";
  std::string s;
  // Two bytes are enough: the code points reaching this lie between U+0401 and U+0451, below the
  // 0x800 limit.
  s += static_cast<char>(0xC0 | (cp >> 6));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

std::string LcdText::row(int r, bool mark_inverted) const {
  std::string s;
  bool in_inverse = false;
  for (int c = 0; c < kCols; c++) {
    const LcdCell& cell = cells_[r][c];
    const bool inv = mark_inverted && cell.inverted;
    if (inv != in_inverse) {
      s += inv ? '[' : ']';
      in_inverse = inv;
    }
    s += cell.codes.empty() ? std::string("?") : cp1251_to_utf8(codes_[r][c]);
  }
  // Closes an inverted run that reaches the last column, where no following cell would do it.
  if (in_inverse) s += ']';
  return s;
}

std::string LcdText::text(bool mark_inverted) const {
  std::string s;
  for (int r = 0; r < kRows; r++) s += row(r, mark_inverted) + "\n";
  return s;
}

std::vector<uint8_t> render_rgb(const LcdFrame& frame, int scale, int& width, int& height) {
  width = (LcdFrame::kWidth + 2 * kMargin) * scale;
  height = (LcdFrame::kHeight + 2 * kMargin) * scale;
  const Rgb back = frame.backlight ? kLitBack : kDarkBack;
  const Rgb ink = frame.backlight ? kLitInk : kDarkInk;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      // With scale 2, x from 0 to 7 gives -4 to -1, the margin, and x = 8 is LCD column 0. The
      // range test below must come before pixel(), which would otherwise be asked for margin
      // positions.
      const int px = x / scale - kMargin, py = y / scale - kMargin;
      const bool dark = px >= 0 && py >= 0 && px < LcdFrame::kWidth && py < LcdFrame::kHeight && frame.pixel(px, py);
      const Rgb c = dark ? ink : back;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return rgb;
}

bool write_png(const LcdFrame& frame, const std::string& path, int scale, std::string& error) {
  int w, h;
  const std::vector<uint8_t> rgb = render_rgb(frame, scale, w, h);
  return write_rgb_png(rgb, w, h, path, error);
}

namespace {
png_image rgb_image(int w, int h) {
  // libpng's simplified API needs the structure zeroed and the version set before its first use.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  return image;
}
}  // namespace

bool encode_png(const LcdFrame& frame, int scale, std::string& png, std::string& error) {
  int w, h;
  const std::vector<uint8_t> rgb = render_rgb(frame, scale, w, h);
  png_image image = rgb_image(w, h);
  png_alloc_size_t size = 0;
  // With no buffer given, this call only reports the size needed; the second one writes the bytes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    error = image.message;
    return false;
  }
  png.resize(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
    error = image.message;
    return false;
  }
  // The size now holds what was really written, so any excess is cut off.
  png.resize(size);
  return true;
}

bool write_rgb_png(const std::vector<uint8_t>& rgb, int w, int h, const std::string& path, std::string& error) {
  png_image image = rgb_image(w, h);
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    error = "cannot write " + path + ": " + image.message;
    return false;
  }
  return true;
}

bool read_png(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = "cannot read " + path + ": " + image.message;
    return false;
  }
  // The format has to be set before PNG_IMAGE_SIZE, which depends on it; libpng then converts
  // whatever the file holds to RGB.
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    error = "cannot read " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

std::string terminal_picture(const LcdFrame& frame) {
  // Indexed by two bits: 1 for the upper pixel, 2 for the lower. Only the lower one dark gives
  // index 2, the lower half block.
  static const char* const kBlocks[] = {" ", "\u2580", "\u2584", "\u2588"};
  std::string s;
  for (int y = 0; y < LcdFrame::kHeight; y += 2) {
    for (int x = 0; x < LcdFrame::kWidth; x++)
      s += kBlocks[(frame.pixel(x, y) ? 1 : 0) | (frame.pixel(x, y + 1) ? 2 : 0)];
    s += '\n';
  }
  return s;
}

}  // namespace sim
