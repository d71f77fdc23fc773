// The page protocol's messages as the server reads them (docs/page-protocol.md):
// the page's form of the board's inputs, the speed it runs at, and the base64
// of their binary fields; what the board does with them is page_session.h's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board_input.h"

namespace sim {

// One message of a page, checked: an input of the board, or a change of the
// speed the board runs at (or a pause, a resume, a step while paused).
struct PageMessage {
  enum class Kind { Input, Speed, Pause, Resume, Step } kind = Kind::Input;
  BoardInput input;            // for Input
  std::string mode;            // for Speed: realtime, fast or max
  int factor = 1;              // for Speed in the fast mode; 0: the one chosen before
  int ms = 0;                  // for Step
  const void* page = nullptr;  // the page it came from
  double arrived = 0;          // when the server took it, in seconds of the wall clock
  uint64_t hold = 0;           // the number of the hold by gdb it came in (from 1); 0: the board ran
};

// Reads a page's text message; false with the reason when it is not one the
// protocol has (malformed JSON, an unknown "t", a missing or bad field).
bool parse_page_message(const std::string& text, PageMessage& out, std::string& why);

// The PS/2 key's name (as ps2_key_by_name and the scenario steps know it) of a
// browser's KeyboardEvent.code; empty for a code the keyboard has no key for.
std::string ps2_key_of_code(const std::string& code);

// Standard base64 with its padding, and back; unbase64 is false for anything else.
std::string base64(const uint8_t* p, size_t n);
bool unbase64(const std::string& in, std::string& out);

// A piece of a page's message in a log line: printable ASCII, cut short.
std::string loggable(const std::string& s);

}  // namespace sim
