// The page protocol's messages as the server reads them (docs/page-protocol.md):
// each text message checked and turned into one input of the board or a
// change of its speed, and the base64 of its binary fields. Leaves out what
// the board does with them.
#include "app/serve/page_messages.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "board/board_options.h"
#include "parts/buttons.h"
#include "parts/ps2_mouse.h"

namespace sim {

using Json = nlohmann::ordered_json;

namespace {

// A character's index here is its 6-bit value; encoding indexes the table and decoding searches
// it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit characters. The
// single byte 0x4D becomes 0x4D0000, whose top two groups are 19 and 16, so the result is "TQ==".
// With n 0 the result is empty and p is not read.
std::string base64(const uint8_t* p, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    // Bytes past the end count as zero bits; each index is checked before it is read.
    const uint32_t v = (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kBase64[v & 63] : '=';
  }
  return out;
}

// Standard base64 with its padding; false for anything else.
bool unbase64(const std::string& in, std::string& out) {
  // Empty input is valid and gives no bytes. After a failure out may hold the groups decoded
  // before the bad one, so callers must not use it then.
  out.clear();
  if (in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      const char c = in[i + k];
      // strchr also finds the terminating NUL, which would pass as index 64, so a NUL in the input
      // is ruled out first.
      const char* at = c == '\0' ? nullptr : std::strchr(kBase64, c);
      int d;
      // Padding counts only in the last two places of the last group. Once one '=' is seen the
      // next branch needs pad == 0, so "TQ=A" is refused.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        d = 0;
        pad++;
      } else if (at != nullptr && pad == 0) {
        d = static_cast<int>(at - kBase64);
      } else {
        return false;
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Each '=' takes one byte off the group: "TQ==" gives one byte, three characters and one '='
    // give two.
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return true;
}

// A piece of a page's message in a log line: printable ASCII, cut short.
std::string loggable(const std::string& s) {
  // The unsigned char matters: bytes from 0x80 up would be negative in a signed char. Line breaks
  // become '?' as well, so a page's text cannot start a log line of its own.
  std::string out;
  for (unsigned char c : s) {
    // Exactly 60 characters come back whole; the dots are added only when a 61st follows.
    if (out.size() >= 60) return out + "...";
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

namespace {

// Like the two getters below, leaves out alone when the field is missing or of another type; a 0
// or 1 is not taken for a boolean.
bool get_bool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// A number, rounded to a whole one, within [lo, hi].
bool get_int(const Json& j, const char* key, int lo, int hi, int& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return false;
  // Rounding comes before the range check, so 3300.4 passes a limit of 3300 as 3300. The check is
  // done on the double because casting one that does not fit an int is undefined.
  const double v = std::round(it->get<double>());
  if (!(v >= lo && v <= hi)) return false;
  out = static_cast<int>(v);
  return true;
}

bool get_string(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// What a message lacks: "a field 'down' (true or false)".
bool bad(std::string& why, const std::string& t, const char* field) {
  // The result is false every time, so a caller can set the reason and fail in one return
  // statement.
  why = "\"" + t + "\" needs " + field;
  return false;
}

}  // namespace

// Looks in the table of irregular names first, then tries the regular families by pattern: "KeyA"
// gives "a", "Digit7" gives "7", "Numpad7" gives "KP7", and F1 to F12 stay as they are. The table
// is built once, on the first call.
std::string ps2_key_of_code(const std::string& code) {
  static const std::map<std::string, std::string> kCodes = {
      {"Enter", "ENTER"},
      {"Escape", "ESC"},
      {"Backspace", "BACKSPACE"},
      {"Tab", "TAB"},
      {"Space", "SPACE"},
      {"ShiftLeft", "LSHIFT"},
      {"ShiftRight", "RSHIFT"},
      {"ControlLeft", "LCTRL"},
      {"ControlRight", "RCTRL"},
      {"AltLeft", "LALT"},
      {"AltRight", "RALT"},
      {"CapsLock", "CAPSLOCK"},
      {"NumLock", "NUMLOCK"},
      {"ArrowUp", "UP"},
      {"ArrowDown", "DOWN"},
      {"ArrowLeft", "LEFT"},
      {"ArrowRight", "RIGHT"},
      {"Delete", "DELETE"},
      {"Home", "HOME"},
      {"End", "END"},
      {"PageUp", "PGUP"},
      {"PageDown", "PGDN"},
      {"Insert", "INSERT"},
      {"NumpadEnter", "KP_ENTER"},
      {"NumpadDivide", "KP_SLASH"},
      {"NumpadMultiply", "KP_STAR"},
      {"NumpadSubtract", "KP_MINUS"},
      {"NumpadAdd", "KP_PLUS"},
      {"NumpadDecimal", "KP_DOT"},
      {"Minus", "-"},
      {"Equal", "="},
      {"BracketLeft", "["},
      {"BracketRight", "]"},
      {"Backslash", "\\"},
      {"Semicolon", ";"},
      {"Quote", "'"},
      {"Backquote", "`"},
      {"Comma", ","},
      {"Period", "."},
      {"Slash", "/"},
  };
  auto it = kCodes.find(code);
  if (it != kCodes.end()) return it->second;
  if (code.size() == 4 && code.rfind("Key", 0) == 0 && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  if (code.size() == 6 && code.rfind("Digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(code[5])))
    return code.substr(5);
  if (code.size() == 7 && code.rfind("Numpad", 0) == 0 && std::isdigit(static_cast<unsigned char>(code[6])))
    return "KP" + code.substr(6);
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const std::string n = code.substr(1);
    // Both characters must be digits before std::stoi sees them, since it throws on text without a
    // number. The test for '0' refuses "F01"; "F13" gets through here and fails the range below.
    if (std::isdigit(static_cast<unsigned char>(n[0])) && n[0] != '0' &&
        (n.size() == 1 || std::isdigit(static_cast<unsigned char>(n[1])))) {
      const int f = std::stoi(n);
      if (f >= 1 && f <= 12) return code;
    }
  }
  return "";
}

// Picks the branch by "t" and fills a local message, so out changes only on success. It is then
// replaced whole, which means the caller sets page, arrived and hold afterwards, as
// PageSession::take_message does.
bool parse_page_message(const std::string& text, PageMessage& out, std::string& why) {
  // The false turns exceptions off: malformed text gives a discarded value instead of a throw.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    why = "not JSON";
    return false;
  }
  std::string t;
  if (!j.is_object() || !get_string(j, "t", t)) {
    why = "not a JSON object with a string \"t\"";
    return false;
  }
  using K = BoardInput::Kind;
  PageMessage m;
  BoardInput& in = m.input;
  if (t == "button") {
    std::string name;
    bool down;
    if (!get_string(j, "name", name) || !parse_button(name, in.button))
      return bad(why, t, "a \"name\" (SELECT, UP, DOWN, LEFT or RIGHT)");
    if (!get_bool(j, "down", down)) return bad(why, t, "\"down\" (true or false)");
    // Down and up become two separate inputs; PageSession pairs them by button name, to let go of
    // what a page still holds when it leaves.
    in.kind = down ? K::Hold : K::Release;
  } else if (t == "turn") {
    in.kind = K::Turn;
    // Zero is tested after rounding, so 0.4 steps is refused too.
    if (!get_int(j, "steps", -100, 100, in.steps) || in.steps == 0)
      return bad(why, t, "\"steps\" (-100 to 100, not 0)");
  } else if (t == "key") {
    std::string code;
    bool down;
    // The text kept is the PS/2 key's name, not the browser's code; the session tracks held keys
    // by that name. The assignment inside the condition lets an unknown code, which gives an empty
    // name, fail here.
    if (!get_string(j, "code", code) || (in.text = ps2_key_of_code(code)).empty())
      return bad(why, t, "a \"code\" of a key the PS/2 keyboard has");
    if (!get_bool(j, "down", down)) return bad(why, t, "\"down\" (true or false)");
    in.kind = down ? K::KeyDown : K::KeyUp;
  } else if (t == "mouse") {
    in.kind = K::MouseMove;
    int down_the_screen = 0;
    if (!get_int(j, "dx", -10000, 10000, in.dx) || !get_int(j, "dy", -10000, 10000, down_the_screen))
      return bad(why, t, "\"dx\" and \"dy\" (-10000 to 10000)");
    // Screen pixels down are counts towards the person.
    in.dy = -down_the_screen;
  } else if (t == "mouse_button") {
    in.kind = K::MouseButton;
    std::string name;
    if (!get_string(j, "button", name) || !parse_mouse_button(name, in.mouse))
      return bad(why, t, "a \"button\" (left, right or middle)");
    if (!get_bool(j, "down", in.on)) return bad(why, t, "\"down\" (true or false)");
  } else if (t == "uart") {
    in.kind = K::UartSend;
    std::string data;
    // The text holds the decoded raw bytes, which may include NULs or be empty.
    if (!get_string(j, "data", data) || !unbase64(data, in.text)) return bad(why, t, "\"data\" in base64");
  } else if (t == "uart_line") {
    in.kind = K::UartLine;
    // Only the type is checked here; PageSession::give refuses settings that the line does not
    // take.
    if (!get_string(j, "settings", in.text)) return bad(why, t, "\"settings\" (like \"9600,8E1\")");
  } else if (t == "sa2") {
    in.kind = K::Sa2;
    if (!get_bool(j, "encoder", in.on)) return bad(why, t, "\"encoder\" (true or false)");
  } else if (t == "ps2") {
    in.kind = K::Ps2;
    std::string name;
    if (!get_string(j, "device", name) || !parse_ps2_device(name, in.device))
      return bad(why, t, "a \"device\" (keyboard, mouse or none)");
  } else if (t == "adc") {
    in.kind = K::Adc;
    if (!get_int(j, "mv", 0, 3300, in.mv)) return bad(why, t, "\"mv\" (0 to 3300)");
  } else if (t == "loopback") {
    in.kind = K::Lines;
    if (!get_bool(j, "on", in.on)) return bad(why, t, "\"on\" (true or false)");
  } else if (t == "reset") {
    in.kind = K::Reset;
  } else if (t == "speed") {
    // From here on the messages steer the session's pace, so they set m.kind and leave the board
    // input unused. The branches above keep the default kind, Input.
    m.kind = PageMessage::Kind::Speed;
    if (!get_string(j, "mode", m.mode) || (m.mode != "realtime" && m.mode != "fast" && m.mode != "max"))
      return bad(why, t, "a \"mode\" (realtime, fast or max)");
    // The factor may be left out, but one that is present and wrong refuses the whole message,
    // whatever the mode.
    if (j.contains("factor") && !get_int(j, "factor", 1, 1000, m.factor))
      return bad(why, t, "a \"factor\" from 1 to 1000");
    // The field's default is 1, which PageSession::enter would take as a new factor; it skips 0.
    if (!j.contains("factor")) m.factor = 0;  // keep the one chosen before
  } else if (t == "pause") {
    m.kind = PageMessage::Kind::Pause;
  } else if (t == "resume") {
    m.kind = PageMessage::Kind::Resume;
  } else if (t == "step") {
    m.kind = PageMessage::Kind::Step;
    if (!get_int(j, "ms", 1, 10000, m.ms)) return bad(why, t, "\"ms\" (1 to 10000)");
  } else {
    why = "unknown \"t\": \"" + t + "\"";
    return false;
  }
  out = std::move(m);
  return true;
}

}  // namespace sim
