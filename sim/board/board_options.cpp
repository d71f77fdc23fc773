// The readers of the board options' values; see board_options.h.
#include "board/board_options.h"

#include <cctype>
#include <stdexcept>

namespace sim {

// Converts option text to values and back; a parser that refuses its text returns false and leaves
// the caller's variable as it was.
bool parse_ps2_device(const std::string& name, Ps2Device& out) {
  if (name == "keyboard") out = Ps2Device::Keyboard;
  else if (name == "mouse") out = Ps2Device::Mouse;
  else if (name == "none") out = Ps2Device::None;
  else return false;
  return true;
}

const char* ps2_device_name(Ps2Device d) {
  switch (d) {
    case Ps2Device::Keyboard: return "keyboard";
    case Ps2Device::Mouse: return "mouse";
    case Ps2Device::None: break;
  }
  return "none";
}

bool parse_millivolts(const std::string& text, int& mv) {
  size_t used = 0;
  double v;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  const std::string unit = text.substr(used);
  if (unit == "V") v *= 1000;
  else if (unit != "mV") return false;
  // The negated range also refuses NaN, and the digit test refuses forms stod accepts, such as a
  // leading space or sign.
  if (!(v >= 0 && v <= 3300) || text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return false;
  // Rounds to the nearest millivolt: "1.2346V" becomes 1234.6, then 1235.
  mv = static_cast<int>(v + 0.5);
  return true;
}

}  // namespace sim
