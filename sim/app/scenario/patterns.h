// The regular expressions of scenario steps (`match:`), ECMAScript as
// std::regex reads it, over characters rather than bytes: the file's UTF-8
// decoded, the UART's bytes each read as its Windows-1251 character, and the
// LCD's cells each one character, where a cell whose glyph several characters
// share (Latin and Cyrillic twins, zero and O) matches any of them, as a text
// does. Leaves out the steps that use them (check_steps.cpp).
#pragma once
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/scenario/runner.h"
#include "board/lcd_view.h"

namespace sim::scenario {

// The character a PC set to Windows-1251 shows for each byte (0x98, which
// has none, as U+0098), one for one.
std::wstring cp1251_chars(const std::string& bytes);
// Characters as UTF-8.
std::string utf8_of(const std::wstring& chars);

// The characters that share one glyph of the LCD font, a group each; a cell
// showing such a glyph reads as its group's marker, a private character no
// file or board gives.
struct GlyphTwins {
  std::vector<std::wstring> groups;
  static constexpr wchar_t kFirstMarker = 0xF0000;
  static wchar_t marker(size_t group) { return static_cast<wchar_t>(kFirstMarker + group); }
  // The groups of the firmware's font (none without a firmware).
  static const GlyphTwins& of_firmware();
};

// The pattern rewritten to match a twin group's marker wherever it matches one
// of the group's characters: a literal twin, a bracket expression and the
// classes \d, \w, \s and their negations. Any other construct is kept as it is.
std::wstring twin_aware(const std::wstring& pattern, const GlyphTwins& twins);

// A step's regular expression.
class Pattern {
 public:
  // The field's text as a regular expression; throws Malformed, naming the
  // line and what std::regex found wrong.
  static Pattern read(const YAML::Node& n, const char* what);

  // As the file wrote it, for reports.
  const std::string& text() const { return utf8_; }

  // The first match in chars[from...]: where it starts and ends. A character
  // before from is seen by ^ (which then does not match at from) and \b.
  bool search(const std::wstring& chars, size_t from, size_t& begin, size_t& end) const;

  // Whether the LCD's row matches as how says, from or at col, with the
  // rules of a text (Match): the whole row from col on, its cells after the
  // match blank; a match starting at col; a match anywhere in it. With row
  // -1, anywhere in any row. seen as Runner::matches gives it.
  bool matches(const LcdText& t, int row, int col, Match how, std::string& seen) const;

 private:
  std::string utf8_;
  std::shared_ptr<const std::wregex> plain_, lcd_;
  bool lcd_contextual_ = false;
};

}  // namespace sim::scenario
