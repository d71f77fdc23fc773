// The board's inputs as scenario steps; see input_steps.h.
#include "app/scenario/input_steps.h"

#include "app/scenario/text.h"
#include "core/serial.h"
#include "parts/ps2_keyboard.h"

namespace sim::scenario {

namespace {

using K = BoardInput::Kind;

constexpr Fields kPressFields{"button", "down", "up"};
constexpr Fields kMouseMoveFields{"dx", "dy"};
constexpr Fields kMouseButtonFields{"button", "down"};

// At most this many characters typed in one step (about 13 minutes of
// typing) and encoder steps turned (25 minutes of turning).
constexpr size_t kMaxTyped = 10000;
constexpr int kMaxTurn = 10000;

// A button down, then up: `press: SELECT`, or `press: {button: SELECT, down:
// 300ms, up: 100ms}`.
BoardInput read_press(const YAML::Node& v, const std::string& k) {
  if (!v.IsMap()) return {.kind = K::Press, .button = button_of(v)};
  const Button button = button_of(need(v, "button", k));
  const PressTiming t = press_timing_of(v);
  return {.kind = K::Press, .button = button, .down = t.down, .up = t.up};
}

// Characters typed on the PS/2 keyboard.
BoardInput read_type(const YAML::Node& v, const std::string&) {
  BoardInput in{.kind = K::Type};
  if (!v.IsScalar() || !unescape(v.as<std::string>(), in.text)) throw Malformed{line_of(v), "bad escape in type"};
  if (in.text.size() > kMaxTyped)
    throw Malformed{line_of(v), "type: at most " + std::to_string(kMaxTyped) + " characters in one step"};
  // The keyboard has keys for ASCII alone; a message names the whole character.
  for (size_t i = 0; i < in.text.size(); i++) {
    Ps2Key key;
    if (!ps2_key_for_char(in.text[i], key))
      throw Malformed{line_of(v), "the PS/2 keyboard has no key for \"" +
                                      printable(in.text.substr(i, char_len_at(in.text, i)), '"') + "\""};
  }
  return in;
}

// The encoder turned by some steps, 150 ms apart; negative turns the other way.
BoardInput read_turn(const YAML::Node& v, const std::string&) {
  const int steps = int_of(v, "turn");
  if (steps == 0) throw Malformed{line_of(v), "turn needs a non-zero number of steps"};
  if (steps < -kMaxTurn || steps > kMaxTurn)
    throw Malformed{line_of(v), "turn: within -" + std::to_string(kMaxTurn) + " to " + std::to_string(kMaxTurn)};
  return {.kind = K::Turn, .steps = steps};
}

// The PS/2 mouse moved by some counts.
BoardInput read_mouse_move(const YAML::Node& v, const std::string&) {
  if (!v.IsMap() || (!v["dx"] && !v["dy"])) throw Malformed{line_of(v), "mouse_move needs dx and/or dy (PS/2 counts)"};
  BoardInput in{.kind = K::MouseMove};
  if (v["dx"]) in.dx = int_of(v["dx"], "dx");
  if (v["dy"]) in.dy = int_of(v["dy"], "dy");
  if (in.dx < -10000 || in.dx > 10000 || in.dy < -10000 || in.dy > 10000)
    throw Malformed{line_of(v), "mouse_move: dx and dy within -10000 to 10000"};
  return in;
}

// Bytes from the host to the board's UART.
BoardInput read_uart_send(const YAML::Node& v, const std::string&) {
  BoardInput in{.kind = K::UartSend};
  if (!v.IsScalar() || !unescape(v.as<std::string>(), in.text)) throw Malformed{line_of(v), "bad escape in uart_send"};
  return in;
}

// The host's end of the UART line changes its speed and frame format.
BoardInput read_uart_line(const YAML::Node& v, const std::string&) {
  uint32_t baud;
  SerialFormat f;
  if (!v.IsScalar() || !parse_line_settings(v.as<std::string>(), baud, f))
    throw Malformed{line_of(v), std::string("bad line settings (") + kLineSettingsHint + ")"};
  return {.kind = K::UartLine, .text = v.as<std::string>()};
}

// The board's reset button pressed.
BoardInput read_reset(const YAML::Node& v, const std::string&) {
  if (!v.IsScalar() || v.as<std::string>() != "button") throw Malformed{line_of(v), "reset: takes only 'button'"};
  return {.kind = K::Reset};
}

}  // namespace

const std::vector<InputStepKind>& input_step_kinds() {
  static const std::vector<InputStepKind> kinds = {
      {"press", &kPressFields, read_press},
      // A button held down until a release step, and let go.
      {"hold", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Hold, .button = button_of(v)}; }},
      {"release", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Release, .button = button_of(v)}; }},
      {"uart_send", nullptr, read_uart_send},
      {"uart_line", nullptr, read_uart_line},
      {"type", nullptr, read_type},
      // A named key tapped; held down, repeating as a keyboard does, until a
      // key_up; let go.
      {"key", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Key, .text = key_name_of(v)}; }},
      {"key_down", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::KeyDown, .text = key_name_of(v)}; }},
      {"key_up", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::KeyUp, .text = key_name_of(v)}; }},
      {"turn", nullptr, read_turn},
      // The switch SA2 set to the encoder or to the PS/2 socket.
      {"sa2", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Sa2, .on = sa2_of(v)}; }},
      // Another device plugged into the PS/2 socket.
      {"ps2", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Ps2, .device = ps2_of(v)}; }},
      {"mouse_move", &kMouseMoveFields, read_mouse_move},
      // A mouse button pressed or let go; pressed and let go 100 ms later.
      {"mouse_button", &kMouseButtonFields,
       [](const YAML::Node& v, const std::string& k) {
         const MouseButton b = mouse_button_of(need(v, "button", k));
         return BoardInput{.kind = K::MouseButton, .mouse = b, .on = bool_of(need(v, "down", k), "down")};
       }},
      {"mouse_click", nullptr,
       [](const YAML::Node& v, const std::string&) {
         return BoardInput{.kind = K::MouseClick, .mouse = mouse_button_of(v)};
       }},
      // The analog input set to a voltage.
      {"adc", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Adc, .mv = millivolts_of(v)}; }},
      // The line test connector looped back or opened.
      {"lines", nullptr,
       [](const YAML::Node& v, const std::string&) { return BoardInput{.kind = K::Lines, .on = lines_of(v)}; }},
      {"reset", nullptr, read_reset},
  };
  return kinds;
}

std::string input_step(const BoardInput& in) {
  switch (in.kind) {
    case K::Press: {
      if (!in.down && !in.up) return std::string("press: ") + button_name(in.button);
      std::string s = std::string("press: {button: ") + button_name(in.button);
      if (in.down) s += ", down: " + exact_duration(*in.down);
      if (in.up) s += ", up: " + exact_duration(*in.up);
      return s + "}";
    }
    case K::Hold: return std::string("hold: ") + button_name(in.button);
    case K::Release: return std::string("release: ") + button_name(in.button);
    // A key's name is read as it is: no escapes of the runner's.
    case K::Key: return "key: " + yaml_quoted(in.text);
    case K::KeyDown: return "key_down: " + yaml_quoted(in.text);
    case K::KeyUp: return "key_up: " + yaml_quoted(in.text);
    case K::Type: return "type: " + single_quoted(in.text);
    case K::Turn: return "turn: " + std::to_string(in.steps);
    case K::MouseMove: return "mouse_move: {dx: " + std::to_string(in.dx) + ", dy: " + std::to_string(in.dy) + "}";
    case K::MouseButton:
      return std::string("mouse_button: {button: ") + mouse_button_name(in.mouse) +
             ", down: " + (in.on ? "true" : "false") + "}";
    case K::MouseClick: return std::string("mouse_click: ") + mouse_button_name(in.mouse);
    case K::Sa2: return std::string("sa2: ") + (in.on ? "encoder" : "ps2");
    case K::Ps2: return std::string("ps2: ") + ps2_device_name(in.device);
    case K::Adc: return "adc: " + std::to_string(in.mv) + "mV";
    case K::Lines: return std::string("lines: ") + (in.on ? "loopback" : "open");
    case K::UartSend: return "uart_send: " + single_quoted(in.text);
    case K::UartLine: return "uart_line: " + double_quoted(in.text);
    case K::Reset: return "reset: button";
  }
  return "";
}

}  // namespace sim::scenario
