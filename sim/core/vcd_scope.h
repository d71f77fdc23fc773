// Which scopes of the VCD name the signals: the MCU's and the expander's pins
// by their own names ("pins"), the board's names for them ("board"), or both,
// where a board name shares its pin's identifier code (GTKWave shows it as the
// same wire; sigrok and other readers that keep one channel per code see only
// the pin's name change). Alone, the board scope gives each name its own code.
#pragma once
#include <string>

namespace sim {

enum class VcdScope { Both, Pins, Board };

inline bool parse_vcd_scope(const std::string& text, VcdScope& out) {
  if (text == "both") out = VcdScope::Both;
  else if (text == "pins") out = VcdScope::Pins;
  else if (text == "board") out = VcdScope::Board;
  else return false;
  return true;
}

}  // namespace sim
