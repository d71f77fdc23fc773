// The page protocol's messages as the server reads them (docs/page-protocol.md),
// and the base64 of their binary fields; what the board does with them is
// page_session.h's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// One message of a page, checked.
struct PageInput {
  enum class Kind {
    Button, Turn, Key, Mouse, MouseButton, Uart, UartLine, Sa2, Ps2, Adc, Loopback, Reset,
    Speed, Pause, Resume, Step
  } kind = Kind::Reset;
  std::string name;  // the button, the PS/2 key's name, the mouse button, the settings, the device, the mode
  bool on = false;   // down; the encoder on SA2; loopback on
  int a = 0, b = 0;  // steps; dx and dy; mV; ms
  int factor = 1;    // for the fast mode
  std::string bytes; // for the UART
  const void* page = nullptr;  // the page it came from
};

// Reads a page's text message; false with the reason when it is not one the
// protocol has (malformed JSON, an unknown "t", a missing or bad field).
bool parse_page_message(const std::string& text, PageInput& out, std::string& why);

// The PS/2 key's name (as ps2_key_by_name and the scenario steps know it) of a
// browser's KeyboardEvent.code; empty for a code the keyboard has no key for.
std::string ps2_key_of_code(const std::string& code);

// Standard base64 with its padding, and back; unbase64 is false for anything else.
std::string base64(const uint8_t* p, size_t n);
bool unbase64(const std::string& in, std::string& out);

// A piece of a page's message in a log line: printable ASCII, cut short.
std::string loggable(const std::string& s);

}  // namespace sim
