// The regular expressions of scenario steps; see patterns.h.
#include "app/scenario/patterns.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "app/scenario/text.h"

namespace sim::scenario {

namespace {

// One wchar_t holds any character, the twins' markers too.
static_assert(sizeof(wchar_t) == 4);

constexpr auto kGrammar = std::regex::ECMAScript;
constexpr int kDeepestGroups = 100;

// The characters of Windows-1251's upper half from 0x80 to 0xBF; 0xC0-0xFF
// are А-я in order.
constexpr char16_t kUpperHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// The character the LCD font draws for a code.
wchar_t lcd_char(uint8_t code) {
  const std::string utf8 = cp1251_to_utf8(code);
  unsigned cp = ' ';
  size_t len = 0;
  utf8_at(utf8, 0, cp, len);
  return static_cast<wchar_t>(cp);
}

// The index of the ']' that closes the bracket expression at p[i], or npos.
// A ']' right after the '[' (or '[^') closes it, as ECMAScript reads "[]".
size_t bracket_end(const std::wstring& p, size_t i) {
  size_t k = i + 1;
  if (k < p.size() && p[k] == L'^') k++;
  while (k < p.size()) {
    if (p[k] == L']') return k;
    if (p[k] == L'\\') {
      k += 2;
    } else if (p[k] == L'[' && k + 1 < p.size() && (p[k + 1] == L':' || p[k + 1] == L'.' || p[k + 1] == L'=')) {
      const size_t e = p.find(std::wstring{p[k + 1], L']'}, k + 2);
      if (e == std::wstring::npos) return e;
      k = e + 2;
    } else {
      k++;
    }
  }
  return std::wstring::npos;
}

// The length of the escape at p[i].
size_t escape_len(const std::wstring& p, size_t i) {
  if (i + 1 >= p.size()) return 1;
  const wchar_t c = p[i + 1];
  size_t n = 2;
  if (c == L'c') n = 3;
  else if (c == L'x') n = 4;
  else if (c == L'u') n = 6;
  else if (c >= L'1' && c <= L'9')
    while (i + n < p.size() && p[i + n] >= L'0' && p[i + n] <= L'9') n++;
  return std::min(n, p.size() - i);
}

// The characters that are syntax outside a bracket expression.
bool is_syntax(wchar_t c) { return std::wstring_view(L"^$\\.*+?()[]{}|").find(c) != std::wstring_view::npos; }

// The twin group of a character, or -1.
int group_of(wchar_t c, const GlyphTwins& twins) {
  for (size_t g = 0; g < twins.groups.size(); g++)
    if (twins.groups[g].find(c) != std::wstring::npos) return static_cast<int>(g);
  return -1;
}

// A set of characters (a bracket expression, \d and the like) made to match
// each group's marker exactly when it matches one of the group's characters.
std::wstring twin_set(const std::wstring& atom, const GlyphTwins& twins) {
  std::wregex re;
  try {
    re.assign(atom, kGrammar);
  } catch (const std::regex_error&) {
    return atom;
  }
  std::wstring add, drop;
  for (size_t g = 0; g < twins.groups.size(); g++) {
    bool any = false;
    for (wchar_t c : twins.groups[g]) any = any || std::regex_match(std::wstring(1, c), re);
    const bool marker = std::regex_match(std::wstring(1, GlyphTwins::marker(g)), re);
    if (any && !marker) add += GlyphTwins::marker(g);
    if (!any && marker) drop += GlyphTwins::marker(g);
  }
  if (add.empty() && drop.empty()) return atom;
  std::wstring alt = drop.empty() ? atom : L"(?![" + drop + L"])" + atom;
  if (!add.empty()) alt += L"|[" + add + L"]";
  return L"(?:" + alt + L")";
}

// A literal twin: itself or its group's marker.
std::wstring twin_literal(wchar_t c, int group) {
  std::wstring s = L"[";
  if (c == L']' || c == L'\\' || c == L'^' || c == L'-') s += L'\\';
  return s + c + GlyphTwins::marker(static_cast<size_t>(group)) + L"]";
}

// What std::regex would be the worse for, though it takes it: groups nested
// deeper than any scenario needs could take its compiler's recursion past the
// stack, and a count ({n,m}) or a back-reference (\n) of many digits
// overflows its reading of the number. Empty when there is none.
std::string too_much_for_std_regex(const std::wstring& p) {
  constexpr size_t kLongestNumber = 6;
  const std::string too_long = "a count or back-reference of more than 6 digits";
  const auto long_number_at = [&](size_t i) {
    size_t n = 0;
    while (i + n < p.size() && p[i + n] >= L'0' && p[i + n] <= L'9') n++;
    return n > kLongestNumber;
  };
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == L'\\') {
      if (long_number_at(++i)) return too_long;
    } else if (p[i] == L'[') {
      const size_t e = bracket_end(p, i);
      if (e == std::wstring::npos) break;
      for (size_t k = i + 1; k < e; k++)
        if (p[k] == L'\\' && long_number_at(++k)) return too_long;
      i = e;
    } else if (p[i] == L'{') {
      for (size_t k = i + 1; k < p.size() && p[k] != L'}'; k++)
        if (long_number_at(k)) return too_long;
    } else if (p[i] == L'(') {
      deepest = std::max(deepest, ++depth);
    } else if (p[i] == L')') {
      depth--;
    }
  }
  if (deepest > kDeepestGroups) return "groups nested more than " + std::to_string(kDeepestGroups) + " deep";
  return "";
}

// The LCD's row as characters: a blank cell a space, a cell no glyph matches
// U+FFFD, a twin its group's marker.
std::wstring row_chars(const LcdText& t, int row, const std::array<int, 256>& group_of_code) {
  std::wstring s;
  for (int c = 0; c < LcdText::kCols; c++) {
    const LcdCell& cell = t.cell(c, row);
    if (cell.codes.empty()) s += L'\uFFFD';
    else if (cell.blank()) s += L' ';
    else if (cell.codes.size() > 1 && group_of_code[cell.codes[0]] >= 0)
      s += GlyphTwins::marker(static_cast<size_t>(group_of_code[cell.codes[0]]));
    else s += lcd_char(cell.codes.size() > 1 ? t.code(c, row) : cell.codes[0]);
  }
  return s;
}

// The twin group of each code of the firmware's font, -1 for a code of a glyph
// of its own.
struct FontTwins {
  GlyphTwins twins;
  std::array<int, 256> group_of_code;
};

const FontTwins& font_twins() {
  static const FontTwins t = [] {
    FontTwins f;
    f.group_of_code.fill(-1);
    const Font font = Font::of_firmware();
    if (!font.ok()) return f;
    std::map<std::array<unsigned char, 6>, std::vector<int>> by_glyph;
    for (int code = 0; code < 256; code++) {
      std::array<unsigned char, 6> g;
      std::copy(font.glyphs + code * 6, font.glyphs + code * 6 + 6, g.begin());
      by_glyph[g].push_back(code);
    }
    for (const auto& [glyph, codes] : by_glyph) {
      if (codes.size() < 2 || codes[0] == 0) continue;  // a glyph of its own, or the blank one
      for (int code : codes) f.group_of_code[code] = static_cast<int>(f.twins.groups.size());
      std::wstring group;
      for (int code : codes) group += lcd_char(static_cast<uint8_t>(code));
      f.twins.groups.push_back(group);
    }
    return f;
  }();
  return t;
}

}  // namespace

std::wstring cp1251_chars(const std::string& bytes) {
  std::wstring s;
  s.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    s += b < 0x80   ? static_cast<wchar_t>(b)
         : b < 0xC0 ? static_cast<wchar_t>(kUpperHalf[b - 0x80])
                    : static_cast<wchar_t>(0x410 + b - 0xC0);
  }
  return s;
}

std::string utf8_of(const std::wstring& chars) {
  std::string s;
  for (wchar_t w : chars) {
    const auto c = static_cast<uint32_t>(w);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

const GlyphTwins& GlyphTwins::of_firmware() { return font_twins().twins; }

std::wstring twin_aware(const std::wstring& p, const GlyphTwins& twins) {
  if (twins.groups.empty()) return p;
  std::wstring out;
  for (size_t i = 0; i < p.size();) {
    const wchar_t c = p[i];
    if (c == L'[') {
      const size_t e = bracket_end(p, i);
      if (e == std::wstring::npos) return p;
      out += twin_set(p.substr(i, e - i + 1), twins);
      i = e + 1;
    } else if (c == L'\\') {
      // An escape alone is a set of characters (\d, \x41, \.), an assertion or
      // a back-reference, which match no one character either way.
      const size_t n = escape_len(p, i);
      out += twin_set(p.substr(i, n), twins);
      i += n;
    } else if (c == L'{') {
      // A quantifier: its digits are counts, not zeros that could be Os.
      const size_t e = p.find(L'}', i);
      if (e == std::wstring::npos) return p;
      out += p.substr(i, e - i + 1);
      i = e + 1;
    } else {
      const int group = is_syntax(c) ? -1 : group_of(c, twins);
      if (group >= 0) out += twin_literal(c, group);
      else out += c;
      i++;
    }
  }
  return out;
}

Pattern Pattern::read(const YAML::Node& n, const char* what) {
  const std::string bad = std::string("bad regular expression for ") + what + ": ";
  if (!n.IsScalar()) throw Malformed{line_of(n), bad + "give it as a text"};
  Pattern p;
  p.utf8_ = n.as<std::string>();
  std::wstring chars;
  for (size_t i = 0; i < p.utf8_.size();) {
    unsigned cp = 0;
    size_t len = 0;
    if (!utf8_at(p.utf8_, i, cp, len))
      throw Malformed{line_of(n), bad + "not UTF-8 at \"" + printable(p.utf8_.substr(i, 1), '"') + "\""};
    chars += static_cast<wchar_t>(cp);
    i += len;
  }
  if (const std::string why = too_much_for_std_regex(chars); !why.empty()) throw Malformed{line_of(n), bad + why};
  try {
    p.plain_ = std::make_shared<const std::wregex>(chars, kGrammar);
  } catch (const std::regex_error& e) {
    throw Malformed{line_of(n), bad + printable(e.what())};
  }
  p.lcd_ = p.plain_;
  const std::wstring lcd = twin_aware(chars, GlyphTwins::of_firmware());
  if (lcd != chars) {
    try {
      p.lcd_ = std::make_shared<const std::wregex>(lcd, kGrammar);
    } catch (const std::regex_error&) {
      p.lcd_contextual_ = true;  // not expected: the twins then read as the LCD text shows them
    }
  }
  return p;
}

bool Pattern::search(const std::wstring& chars, size_t from, size_t& begin, size_t& end) const {
  std::match_results<std::wstring::const_iterator> m;
  const auto flags = from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
  if (!std::regex_search(chars.cbegin() + static_cast<std::ptrdiff_t>(from), chars.cend(), m, *plain_, flags))
    return false;
  begin = static_cast<size_t>(m[0].first - chars.cbegin());
  end = static_cast<size_t>(m[0].second - chars.cbegin());
  return true;
}

bool Pattern::matches(const LcdText& t, int row, int col, Match how, std::string& seen) const {
  const FontTwins& f = font_twins();
  const auto row_matches = [&](int r) {
    std::wstring cells = row_chars(t, r, f.group_of_code);
    if (lcd_contextual_)  // the twins as the LCD text shows them
      for (int c = 0; c < LcdText::kCols; c++)
        if (cells[c] >= GlyphTwins::kFirstMarker) cells[c] = lcd_char(t.code(c, r));
    const auto from = cells.cbegin() + col;
    switch (how) {
      case Match::WholeRow: {
        // The match, then blank cells only: from the whole rest of the row
        // down to the last cell that is not blank.
        const size_t last = cells.find_last_not_of(L' ');
        const size_t shortest = last == std::wstring::npos || last < static_cast<size_t>(col) ? 0 : last + 1 - col;
        for (size_t n = cells.size() - col;; n--) {
          if (std::regex_match(from, from + static_cast<std::ptrdiff_t>(n), *lcd_)) return true;
          if (n == shortest) return false;
        }
      }
      case Match::At: return std::regex_search(from, cells.cend(), *lcd_, std::regex_constants::match_continuous);
      case Match::Anywhere: return std::regex_search(cells, *lcd_);
    }
    return false;
  };
  if (row >= 0) {
    seen = "row " + std::to_string(row) + " \"" + trimmed(t.row(row)) + "\"";
    return row_matches(row);
  }
  seen = "no row with a match";
  for (int r = 0; r < LcdText::kRows; r++)
    if (row_matches(r)) return true;
  return false;
}

}  // namespace sim::scenario
