// The texts of scenario files: UTF-8 read whole, shown escaped, turned into
// the LCD's codes; the runner's own escapes; and texts written back in YAML's
// quotes. See text.h.
#include "app/scenario/text.h"

#include <cctype>
#include <cstdio>

namespace sim::scenario {

// A false return may already have written cp and len, so callers use them only after true. For
// example E2 82 AC starts with 0x2 from the lead byte, becomes 0x82 after the second byte and
// 0x20AC after the third.
bool utf8_at(const std::string& s, size_t i, unsigned& cp, size_t& len) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  unsigned min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII, and F5 upward
  // because it would pass U+10FFFF.
  if (c < 0x80) cp = c, len = 1, min = 0;
  else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, len = 2, min = 0x80;
  else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, len = 4, min = 0x10000;
  else return false;
  // Checked before the loop, which reads s[i + k] with no bounds test of its own.
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; k++) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot rule out every overlong form: E0 80 80 decodes to 0, below the
  // 0x800 that three bytes are for.
  return cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Never 0, so a scan that advances by it always ends.
size_t char_len_at(const std::string& s, size_t i) {
  unsigned cp;
  size_t len;
  return utf8_at(s, i, cp, len) ? len : 1;
}

std::string printable(const std::string& s, char quote) {
  std::string out;
  char buf[12];
  for (size_t i = 0; i < s.size();) {
    unsigned cp;
    size_t len;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Only the one bad byte is consumed, so a good character right after a cut-off one is still
    // shown whole.
    if (!utf8_at(s, i, cp, len)) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      i++;
      continue;
    }
    // Without a quote character the backslash stays single, so a line break and a typed backslash
    // with an n look the same in the output.
    if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (quote != 0 && (cp == static_cast<unsigned char>(quote) || cp == '\\')) out += '\\', out += c;
    else if (cp < 0x20 || cp == 0x7F) std::snprintf(buf, sizeof buf, "\\x%02X", cp), out += buf;
    else if (cp >= 0x80 && cp < 0xA0) std::snprintf(buf, sizeof buf, "\\u%04X", cp), out += buf;
    else out.append(s, i, len);
    i += len;
  }
  return out;
}

std::string quote_name(const std::string& s) { return "'" + printable(s, '\'') + "'"; }

namespace {

// The Windows-1251 code of a character the LCD font has.
bool cp1251_of(unsigned cp, uint8_t& code) {
  // The position gives the code, counted from 1: U+2665 is at index 2 and becomes 3. Reordering
  // the table changes the codes.
  static const unsigned kSymbols[] = {0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660};
  // ASCII keeps its value, and the Cyrillic block moves as one run, U+0410 to 0xC0 up to U+044F to
  // 0xFF. U+0401 and U+0451 lie outside that run and need their own cases. Control characters,
  // line breaks included, have no code here.
  if (cp >= 0x20 && cp < 0x7F) code = static_cast<uint8_t>(cp);
  else if (cp >= 0x410 && cp <= 0x44F) code = static_cast<uint8_t>(0xC0 + cp - 0x410);
  else if (cp == 0x401) code = 0xA8;
  else if (cp == 0x451) code = 0xB8;
  else {
    for (int k = 0; k < 6; k++)
      if (cp == kSymbols[k]) {
        code = static_cast<uint8_t>(k + 1);
        return true;
      }
    return false;
  }
  return true;
}

}  // namespace

bool utf8_to_cp1251(const std::string& s, std::vector<uint8_t>& out, std::string& missing) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned cp;
    size_t len;
    uint8_t code;
    // The order matters: cp is valid for cp1251_of only once utf8_at has succeeded. On failure out
    // keeps the codes before this character, and missing may be a single raw byte that is no
    // UTF-8.
    if (!utf8_at(s, i, cp, len) || !cp1251_of(cp, code)) {
      missing = s.substr(i, char_len_at(s, i));
      return false;
    }
    out.push_back(code);
    i += len;
  }
  return true;
}

// in and out must be different strings, since out is cleared before in is read.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); i++) {
    // A lone backslash at the very end is kept as it is, not refused.
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    const char c = in[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == '\\') out += '\\';
    else if (c == 'x' && i + 2 < in.size() + 0 && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
      // Both digits were tested above, so stoi cannot throw: \x41 gives the byte 0x41, the letter
      // A.
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Two layers of quoting meet here: the doubled ' is undone by the YAML parser, the backslash
// escapes by unescape afterwards. Bytes from 0x80 up are escaped too, so the result is pure ASCII.
std::string single_quoted(const std::string& bytes) {
  std::string out = "'";
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "''";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "'";
}

// Control characters pass through unchanged; yaml_quoted is the one that escapes them.
std::string double_quoted(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string yaml_quoted(const std::string& text) {
  bool plain = true;
  // YAML's single quotes know no escapes, so one control byte moves the whole text to double
  // quotes. Bytes from 0x80 up count as plain, which keeps UTF-8 readable.
  for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
  std::string out = plain ? "'" : "\"";
  char buf[8];
  for (unsigned char c : text) {
    if (plain) {
      out += c == '\'' ? std::string("''") : std::string(1, static_cast<char>(c));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // YAML reads \xNN as a code point, which equals the byte only below 0x80. That is why higher
      // bytes are copied, not escaped.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + (plain ? "'" : "\"");
}

}  // namespace sim::scenario
