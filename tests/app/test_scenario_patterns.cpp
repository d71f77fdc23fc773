// The regular expressions of scenario steps: the UART's bytes read as
// Windows-1251, a pattern made to match a cell whose glyph twins share as any
// of the twins, and an LCD row matched by the rules of a text (the whole row
// from a column with blanks after the match, a match at a column, a match
// anywhere, in one row or any).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "app/scenario/patterns.h"
#include "app/scenario/text.h"

namespace {

using sim::scenario::GlyphTwins;
using sim::scenario::Match;
using sim::scenario::Pattern;

TEST(ScenarioPatterns, UartBytesReadAsWindows1251) {
  const std::string bytes = "A\r\n\xC0\xFF\xA8\xB8\xB9\x98\x80";
  const std::wstring chars = sim::scenario::cp1251_chars(bytes);
  EXPECT_EQ(chars, std::wstring(L"A\r\n\u0410\u044F\u0401\u0451\u2116\u0098\u0402"));
  EXPECT_EQ(sim::scenario::utf8_of(chars), "A\r\nАяЁё№\xC2\x98Ђ");
}

// With twins 0/O/О, A/А and p/р, the markers M0, M1 and M2 stand for cells
// showing their shared glyphs.
TEST(ScenarioPatterns, ATwinsCellMatchesWhatAnyOfItsTwinsMatches) {
  GlyphTwins twins;
  twins.groups = {L"0OО", L"AА", L"pр"};
  const std::wstring m0(1, GlyphTwins::marker(0)), m1(1, GlyphTwins::marker(1)), m2(1, GlyphTwins::marker(2));
  struct Case {
    std::wstring pattern, text;
    bool matches;
  } cases[] = {
      {L"\\d mV", m0 + L" mV", true},
      {L"O", m0, true},
      {L"О", m0, true},
      {L"0", m0, true},
      {L"Q", m0, false},
      {L"O", L"Q", false},
      {L"[A-Z]", m0, true},
      {L"[^0]", m0, true},
      {L"[^0OО]", m0, false},
      {L"\\D", m0, true},
      {L"\\d", m1, false},
      {L"\\w", m1, true},
      {L"\\W", m1, true},
      {L"[[:digit:]]", m0, true},
      {L"[0-9]{2}", L"1" + m0, true},
      {L"x{10}", L"xxxxxxxxxx", true},
      {L"\\x41", m1, true},
      {L"\\u0410", m1, true},
      {L"A|p", m2, true},
      {L"(A)\\1", m1 + m1, true},
      {L"(?:р)+", m2 + m2, true},
      {L"(?=p)" + m2, m2, true},
      {L".", m0, true},
      {L"[]", m0, false},
      {L"\\.", m0, false},
      {L"[\\d]\\s", m0 + L" ", true},
  };
  for (const Case& k : cases) {
    const std::wstring rewritten = sim::scenario::twin_aware(k.pattern, twins);
    EXPECT_EQ(std::regex_match(k.text, std::wregex(rewritten)), k.matches)
        << sim::scenario::utf8_of(k.pattern) << " as " << sim::scenario::utf8_of(rewritten);
  }
  EXPECT_EQ(sim::scenario::twin_aware(L"Q+(x|y)", twins), L"Q+(x|y)");
}

// Over patterns made at random from literals, twins, classes, brackets,
// groups, back-references and quantifiers (lookaheads and \b left out: they
// ask about no one character): a row of markers and other characters matches
// the rewritten pattern exactly when the pattern matches the row with some
// choice of twin for each marker.
TEST(ScenarioPatterns, ARowOfTwinsMatchesWhenSomeReadingOfItDoes) {
  GlyphTwins twins;
  twins.groups = {L"0OО", L"AА"};
  const std::wstring syntax = L"aAO0ОQА\\d[]^-(){}|*+?.,wWsS12 ";
  const std::wstring cells = std::wstring(L"Q1- ") + GlyphTwins::marker(0) + GlyphTwins::marker(1);
  std::mt19937 random(1);
  const auto pick = [&](const std::wstring& from, size_t most) {
    std::wstring s;
    for (size_t n = random() % (most + 1); n > 0; n--) s += from[random() % from.size()];
    return s;
  };
  // Whether some reading of the markers from index i on matches.
  const std::function<bool(const std::wregex&, std::wstring, size_t)> some_reading = [&](const std::wregex& re,
                                                                                         std::wstring row, size_t i) {
    while (i < row.size() && row[i] < GlyphTwins::kFirstMarker) i++;
    if (i == row.size()) return std::regex_match(row, re);
    for (wchar_t twin : twins.groups[row[i] - GlyphTwins::kFirstMarker]) {
      row[i] = twin;
      if (some_reading(re, row, i + 1)) return true;
    }
    return false;
  };
  int checked = 0;
  while (checked < 5000) {
    const std::wstring pattern = pick(syntax, 8);
    std::wregex plain;
    try {
      plain.assign(pattern);
    } catch (const std::regex_error&) {
      continue;
    }
    const std::wstring rewritten = sim::scenario::twin_aware(pattern, twins);
    const std::wregex twin_aware(rewritten);
    const std::wstring row = pick(cells, 4);
    ASSERT_EQ(std::regex_match(row, twin_aware), some_reading(plain, row, 0))
        << sim::scenario::utf8_of(pattern) << " as " << sim::scenario::utf8_of(rewritten) << " on "
        << sim::scenario::utf8_of(row);
    checked++;
  }
}

TEST(ScenarioPatterns, TheFirmwaresFontHasTwins) {
  const GlyphTwins& twins = GlyphTwins::of_firmware();
  const auto together = [&](wchar_t a, wchar_t b) {
    for (const std::wstring& g : twins.groups)
      if (g.find(a) != std::wstring::npos) return g.find(b) != std::wstring::npos;
    return false;
  };
  EXPECT_TRUE(together(L'0', L'O'));
  EXPECT_TRUE(together(L'A', L'\u0410'));
  EXPECT_FALSE(together(L'1', L'l'));
}

// The LCD's cells drawn in the firmware's font, the inverted ones as the time
// entry's cursor is.
void draw(sim::LcdFrame& f, int col, int row, const std::string& utf8, bool inverted = false) {
  std::vector<uint8_t> codes;
  std::string missing;
  ASSERT_TRUE(sim::scenario::utf8_to_cp1251(utf8, codes, missing)) << missing;
  const sim::Font font = sim::Font::of_firmware();
  ASSERT_TRUE(font.ok());
  for (size_t i = 0; i < codes.size(); i++)
    for (int x = 0; x < 6; x++) {
      const uint8_t column = font.glyphs[codes[i] * 6 + x] ^ (inverted ? 0xFF : 0x00);
      for (int bit = 0; bit < 8; bit++)
        f.pixels[(row * 8 + bit) * sim::LcdFrame::kWidth + (col + static_cast<int>(i)) * 6 + x] = (column >> bit) & 1;
    }
}

TEST(ScenarioPatterns, ARowMatchesByTheRulesOfAText) {
  sim::LcdFrame f;
  draw(f, 0, 1, "1173 mV");
  draw(f, 0, 2, "0 mV");
  draw(f, 2, 3, "Ввод");
  draw(f, 0, 4, "Время: 14:3");
  draw(f, 11, 4, "5", true);
  const sim::LcdText t(f, sim::Font::of_firmware());
  struct Case {
    int row, col;
    Match how;
    const char* pattern;
    bool matches;
  } cases[] = {
      {1, 0, Match::WholeRow, "\\d+ mV", true},
      {1, 0, Match::WholeRow, "\\d+ m", false},  // a V after it
      {1, 0, Match::WholeRow, "\\d+ mV {14}", true},
      {1, 0, Match::WholeRow, "\\d+ mV {15}", false},
      {1, 2, Match::WholeRow, "73 mV", true},
      {1, 2, Match::At, "73", true},
      {1, 3, Match::At, "73", false},
      {1, 0, Match::Anywhere, "7\\d", true},
      {0, 0, Match::WholeRow, "", true},
      {0, 5, Match::WholeRow, " *", true},
      {2, 0, Match::WholeRow, "\\d mV", true},
      {2, 0, Match::WholeRow, "O mV", true},
      {2, 0, Match::WholeRow, "[^0OО] mV", false},
      {3, 2, Match::WholeRow, "[А-Я][а-я]+", true},
      {3, 0, Match::WholeRow, "[А-Я][а-я]+", false},  // blanks before it
      {4, 0, Match::WholeRow, "Время: \\d\\d:\\d\\d", true},
      {-1, 0, Match::Anywhere, "Ввод", true},
      {-1, 0, Match::Anywhere, "^Ввод", false},
      {-1, 0, Match::Anywhere, "nothing", false},
  };
  for (const Case& k : cases) {
    const Pattern p = Pattern::read(YAML::Load(std::string("'") + k.pattern + "'"), "match");
    std::string seen;
    EXPECT_EQ(p.matches(t, k.row, k.col, k.how, seen), k.matches)
        << "row " << k.row << " col " << k.col << " /" << k.pattern << "/: " << seen;
  }
}

// The UART's output is looked at from the first byte no step has matched,
// or, when that is far back, from a later byte, with the one before it given
// so that ^ and \b see it: ^ stands only for the first byte not matched.
TEST(ScenarioPatterns, AUartMatchIsFoundWhereTheLookStarts) {
  const Pattern anchored = Pattern::read(YAML::Load("'^\\d+'"), "match");
  const Pattern digits = Pattern::read(YAML::Load("'\\d+'"), "match");
  struct Case {
    const Pattern& p;
    const wchar_t* out;
    size_t from, begin, end;  // end 0: no match
  } cases[] = {
      {anchored, L"12 34", 0, 0, 2}, {anchored, L"ab12", 0, 0, 0}, {anchored, L"x12", 1, 0, 0},
      {digits, L"ab12 34", 0, 2, 4}, {digits, L"x12", 1, 1, 3},
  };
  for (const Case& k : cases) {
    size_t begin = 0, end = 0;
    const std::wstring out = k.out;
    EXPECT_EQ(k.p.search(out, k.from, begin, end), k.end != 0) << k.p.text() << " in " << sim::scenario::utf8_of(out);
    if (k.end == 0) continue;
    EXPECT_EQ(begin, k.begin) << k.p.text();
    EXPECT_EQ(end, k.end) << k.p.text();
  }
}

}  // namespace
