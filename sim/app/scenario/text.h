// The texts of scenario files: UTF-8 read a whole character at a time, shown
// escaped in reports and messages, and turned into the LCD's codes; the
// runner's own escapes of bytes (\n, \r, \t, \\, \xNN); and texts written back
// in YAML's quotes, as the recorder writes them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::scenario {

// The code point of the well-formed UTF-8 character at s[i] and its length in
// bytes; false when the byte there starts none (a stray or cut-off byte, an
// overlong form, a surrogate).
bool utf8_at(const std::string& s, size_t i, unsigned& cp, size_t& len);
// The bytes of the character that starts at s[i]: the whole UTF-8 character,
// or the one byte when none starts there.
size_t char_len_at(const std::string& s, size_t i);

// A text as it can be read in a report or a message: UTF-8 characters whole,
// control characters and bytes that form no UTF-8 character escaped (\n, \r,
// \xNN, \uNNNN for the C1 controls), so nothing reaches the terminal as a
// control sequence. With a quote character, that character and the backslash
// are escaped too.
std::string printable(const std::string& s, char quote = 0);
// A name from the file in a message: in single quotes, escaped as above.
std::string quote_name(const std::string& s);

// The Windows-1251 codes of a UTF-8 text, for the characters the LCD font has;
// false with the first character it has not.
bool utf8_to_cp1251(const std::string& s, std::vector<uint8_t>& out, std::string& missing);

// \r, \n, \t, \\ and \xNN in a text, for files that do not use YAML's own escapes.
bool unescape(const std::string& in, std::string& out);

// The text without the spaces at its end.
std::string trimmed(std::string s);

// Bytes as a YAML single-quoted text with the runner's own escapes (\n, \r,
// \t, \\, \xNN) for everything not printable: what unescape reads back.
std::string single_quoted(const std::string& bytes);
// A text in YAML double quotes.
std::string double_quoted(const std::string& utf8);
// A text as a YAML scalar that reads back as the very same bytes by YAML's
// rules alone, for the values the runner takes as they are (a key's name,
// which may be a backslash or a quote): in single quotes, or in double quotes
// with YAML's escapes where a byte is a control character.
std::string yaml_quoted(const std::string& text);

}  // namespace sim::scenario
